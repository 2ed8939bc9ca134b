// The shell's parts that need no display: the texts that cross between the
// injected script and the native side, the dialog's options and patterns,
// and the local-file scheme's address reading and file checks.

#include "platform/shell/dialog_options.hpp"
#include "platform/shell/local_file_scheme.hpp"
#include "platform/shell/page_interface.hpp"
#include "tests/shell/gtk_test_support.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace {

using namespace kelvane;
using namespace kelvane::shell;
using kelvane::testing_support::TempDir;

// ------------------------------------------------------------ messages --

TEST(PageMessage, ReadsInvokeDialogAndSchemeMessages) {
    // The args put b before a and mix an integer with a fraction, so sorted members or 5 rewritten
    // as 5.0 would show in the text compared below.
    auto invoke = parse_page_message(R"({"id":3,"kind":"invoke","command":"save_config","args":{"b":5,"a":1.5}})");
    ASSERT_TRUE(invoke) << invoke.error();
    EXPECT_EQ(invoke->kind, PageMessage::Kind::invoke);
    EXPECT_EQ(invoke->command, "save_config");
    // Members keep their order and an integer stays an integer.
    EXPECT_EQ(json::to_string(invoke->args), R"({"b":5,"a":1.5})");

    // Neither id nor args is needed to accept an invoke. Missing args read as null, not as an
    // empty object, and an empty command name passes here because only its presence as a string is
    // checked.
    auto bare = parse_page_message(R"({"kind":"invoke","command":""})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->command, "");
    EXPECT_TRUE(bare->args.is_null());

    // The options stay a plain JSON value at this stage; parse_dialog_options checks their types
    // in a later step, tested further down.
    auto dialog = parse_page_message(R"({"id":4,"kind":"dialog","options":{"multiple":true}})");
    ASSERT_TRUE(dialog) << dialog.error();
    EXPECT_EQ(dialog->kind, PageMessage::Kind::dialog);
    EXPECT_EQ(json::to_string(dialog->options), R"({"multiple":true})");

    for (const bool dark : {true, false}) {
        // The raw string stops right after the opening quote of the scheme's value, so the pieces
        // join to {"id":5,"kind":"scheme","scheme":"dark"} when dark is true.
        auto scheme = parse_page_message(std::string(R"({"id":5,"kind":"scheme","scheme":")") + (dark ? "dark" : "light") +
                                         "\"}");
        ASSERT_TRUE(scheme) << scheme.error();
        EXPECT_EQ(scheme->kind, PageMessage::Kind::scheme);
        EXPECT_EQ(scheme->dark, dark);
    }
}

TEST(PageMessage, RefusesMalformedMessages) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A member of the wrong type gives the same error as a missing one: kind 1 is "no kind" and a
    // null command is "no command". Values are matched with their case, so "Invoke" is unknown.
    // Columns count from 1: the object in the second case takes 31 characters and a space follows,
    // which puts the stray x at column 33.
    const Case cases[] = {
        {"", "malformed page message: EOF while parsing a value at line 1 column 0"},
        {R"({"kind":"invoke","command":"x"} x)", "malformed page message: trailing characters at line 1 column 33"},
        {"[]", "malformed page message: not an object"},
        {R"({"command":"x"})", "malformed page message: no kind"},
        {R"({"kind":1,"command":"x"})", "malformed page message: no kind"},
        {R"({"kind":"Invoke","command":"x"})", "unknown page message kind \"Invoke\""},
        {R"({"kind":"invoke"})", "malformed page message: no command"},
        {R"({"kind":"invoke","command":null})", "malformed page message: no command"},
        {R"({"kind":"scheme"})", "malformed page message: no scheme"},
        {R"({"kind":"scheme","scheme":"Dark"})", "malformed page message: no scheme"},
        {R"({"kind":"scheme","scheme":true})", "malformed page message: no scheme"},
    };
    for (const Case& c : cases) {
        // All cases share the same assertions, so the trace is what tells which input failed.
        SCOPED_TRACE(c.text);
        auto message = parse_page_message(c.text);
        // Reading error() needs a failed result, so an accepted message ends the test here and the
        // cases after it do not run.
        ASSERT_FALSE(message);
        EXPECT_EQ(message.error(), c.error);
    }
}

TEST(PageMessage, RepliesAreJsonTextsInTheOrderTheScriptReads) {
    // z is set before a, so a reply that sorted its members would differ from the expected text.
    json::Object value;
    value.set("z", std::uint64_t{1});
    value.set("a", json::Array{json::Value(true), json::Value()});
    EXPECT_EQ(resolved_reply(json::Value(value)), R"({"ok":true,"value":{"z":1,"a":[true,null]}})");
    EXPECT_EQ(resolved_reply(json::Value()), R"({"ok":true,"value":null})");
    // The input holds a real quote and a real line break, while the raw string expects them as
    // backslash escapes, which keeps the reply valid JSON on one line.
    EXPECT_EQ(rejected_reply(json::Value("read error: \"x\"\n")), R"({"ok":false,"error":"read error: \"x\"\n"})");
}

TEST(PageMessage, FileDropScriptsCarryTheirPayloadAsText) {
    // The payload is encoded twice, first as JSON and then as a string literal inside the script.
    // A quote in a path becomes \" in the payload and \\\" in the script, and a backslash becomes
    // two and then four. The é passes through both steps unchanged.
    EXPECT_EQ(file_drop_script(FileDropKind::hover, {"/a b.png", "/é\"\\"}),
              R"(window.__kelvaneFileDrop("{\"type\":\"hover\",\"paths\":[\"/a b.png\",\"/é\\\"\\\\\"]}");)");
    EXPECT_EQ(file_drop_script(FileDropKind::drop, {}),
              R"(window.__kelvaneFileDrop("{\"type\":\"drop\",\"paths\":[]}");)");
    // A cancel carries no paths member, even when the caller passes paths; a drop without paths,
    // as above, still sends an empty list.
    EXPECT_EQ(file_drop_script(FileDropKind::cancel, {"/ignored"}),
              R"(window.__kelvaneFileDrop("{\"type\":\"cancel\"}");)");
}

TEST(PageMessage, OwnPageUrls) {
    struct Case {
        const char* url;
        bool own;
    };
    const Case cases[] = {
        {"kelvane://localhost/index.html", true},
        {"kelvane://localhost/", true},
        {"kelvane://localhost", true},
        {"kelvane://localhost.example/index.html", false},
        {"kelvane://localhostx/", false},
        {"kelvane://other/index.html", false},
        {"kelvane-file://localhost/%2Ftmp%2Fa.png", false},
        {"https://localhost/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(is_own_page_url(c.url), c.own);
    }
}

// -------------------------------------------------------------- dialog --

TEST(DialogOptions, ReadsTheOptionsWithDefaults) {
    struct Case {
        const char* json;
        DialogOptions expected;
    };
    // The expected values list multiple, directory and filters in that order. Null counts as
    // absent, both for the whole value and for a member. Unknown members such as extra are
    // ignored, and recursive leaves no mark on the result. A filter without a name is kept with an
    // empty one.
    const Case cases[] = {
        {"null", {}},
        {"{}", {}},
        {R"({"multiple":null,"directory":null,"filters":null})", {}},
        {R"({"multiple":true,"recursive":true,"extra":[1]})", {true, false, {}}},
        {R"({"directory":true})", {false, true, {}}},
        {R"({"multiple":true,"filters":[{"name":"Images","extensions":["jpg","png"]},{"extensions":[]}]})",
         {true, false, {{"Images", {"jpg", "png"}}, {"", {}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = json::parse(c.json);
        ASSERT_TRUE(value);
        auto options = parse_dialog_options(*value);
        ASSERT_TRUE(options) << options.error();
        EXPECT_EQ(*options, c.expected);
    }
}

TEST(DialogOptions, RefusesOptionsOfTheWrongType) {
    struct Case {
        const char* json;
        const char* error;
    };
    // The type of recursive is checked even though its value does not show in the parsed options.
    // Null is no excuse inside a list: an extension of null is refused, while a null filters
    // member is accepted in the test above.
    const Case cases[] = {
        {"[]", "invalid dialog options: invalid type: sequence, expected an object"},
        {R"({"multiple":"yes"})",
         "invalid dialog option `multiple`: invalid type: string \"yes\", expected a boolean"},
        {R"({"directory":1})", "invalid dialog option `directory`: invalid type: integer `1`, expected a boolean"},
        {R"({"recursive":[]})", "invalid dialog option `recursive`: invalid type: sequence, expected a boolean"},
        {R"({"filters":{}})", "invalid dialog option `filters`: invalid type: map, expected a sequence"},
        {R"({"filters":["png"]})", "invalid dialog filter: invalid type: string \"png\", expected an object"},
        {R"({"filters":[{"name":5}]})", "invalid dialog filter name: invalid type: integer `5`, expected a string"},
        {R"({"filters":[{"extensions":"png"}]})",
         "invalid dialog filter extensions: invalid type: string \"png\", expected a sequence"},
        {R"({"filters":[{"extensions":["png",null]}]})",
         "invalid dialog filter extension: invalid type: null, expected a string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        auto value = json::parse(c.json);
        ASSERT_TRUE(value);
        auto options = parse_dialog_options(*value);
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error(), c.error);
    }
}

TEST(DialogOptions, PatternsIgnoreAsciiCase) {
    struct Case {
        const char* extension;
        const char* pattern;
    };
    // Each ASCII letter becomes a set of its lower and upper case, and digits and dots stay, so
    // mp4 gives *.[mM][pP]4. The characters *, ? and [ are put in sets of their own to match
    // literally. A lone * is the exception: it stays the pattern for any name, without the "*." in
    // front. The é is not ASCII and keeps its one form.
    const Case cases[] = {
        {"jpg", "*.[jJ][pP][gG]"},
        {"WebP", "*.[wW][eE][bB][pP]"},
        {"mp4", "*.[mM][pP]4"},
        {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
        {"a*?[", "*.[aA][*][?][[]"},
        {"*", "*"},
        {"é", "*.é"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(case_insensitive_pattern(c.extension), c.pattern);
    }
}

// The patterns as the toolkit's own filter applies them to file names.
TEST(DialogOptions, TheToolkitFilterMatchesNamesInAnyCase) {
    struct Case {
        const char* extension;
        const char* name;
        bool matches;
    };
    // The dot must stand directly before the extension and the extension must end the name, which
    // rules out jpg, e.xjpg and g.png.txt. The name h.abc[ guards the escaping: with * and ? left
    // as wildcards, a*?[ could match it.
    const Case cases[] = {
        {"jpg", "a.jpg", true},      {"jpg", "B.JPG", true},     {"jpg", "c.JpG", true},
        {"jpg", "d.jpeg", false},    {"jpg", "jpg", false},      {"jpg", "e.xjpg", false},
        {"webp", "f.WEBP", true},    {"png", "g.png.txt", false}, {"a*?[", "h.A*?[", true},
        {"a*?[", "h.abc[", false},   {"*", "anything", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.extension) + " " + c.name);
        // A new filter starts with a floating reference. Sinking it makes the test the owner, so
        // the unref at the end of the loop releases it.
        GtkFileFilter* filter = GTK_FILE_FILTER(g_object_ref_sink(gtk_file_filter_new()));
        gtk_file_filter_add_pattern(filter, case_insensitive_pattern(c.extension).c_str());
        GtkFileFilterInfo info{};
        // The toolkit skips a pattern rule when this field does not announce the display name, and
        // then nothing would match.
        info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
        info.display_name = c.name;
        EXPECT_EQ(gtk_file_filter_filter(filter, &info) != FALSE, c.matches);
        g_object_unref(filter);
    }
}

// An empty choice answers null in both modes, not an empty list. Otherwise the flag alone decides
// the shape, so one path still comes as a list when multiple is true.
TEST(DialogOptions, AnswersNullOnePathOrAList) {
    EXPECT_TRUE(dialog_answer({}, false).is_null());
    EXPECT_TRUE(dialog_answer({}, true).is_null());
    EXPECT_EQ(json::to_string(dialog_answer({"/a b/c.png"}, false)), R"("/a b/c.png")");
    EXPECT_EQ(json::to_string(dialog_answer({"/a.png"}, true)), R"(["/a.png"])");
    // A name that is not UTF-8 reaches the page in its text form.
    EXPECT_EQ(json::to_string(dialog_answer({"/x/\xff.png", "/y.jpg"}, true)), "[\"/x/\xef\xbf\xbd.png\",\"/y.jpg\"]");
}

// ---------------------------------------------------------- local files --

TEST(LocalFileScheme, ReadsThePathOfAnAddress) {
    struct Case {
        const char* url;
        const char* path;  // null: refused with the error
        const char* error;
    };
    // The query and fragment are cut off before the percent codes are decoded, so %23 and %3F
    // survive as # and ? in the name. The slash after localhost belongs to the address, and the
    // decoded rest must itself begin with a slash: //tmp/a.png gives /tmp/a.png, while
    // /tmp%2Fa.png gives tmp/a.png and is refused. An encoded zero byte and a bad code such as %zz
    // make the address malformed.
    const Case cases[] = {
        {"kelvane-file://localhost/%2Ftmp%2Fa%20b%2F%C3%A9.png", "/tmp/a b/\xc3\xa9.png", nullptr},
        {"kelvane-file://localhost/%2Ftmp%2F%23%3F.png?x=1#y", "/tmp/#?.png", nullptr},
        {"kelvane-file://localhost/%2Fx%2F%FF.png", "/x/\xff.png", nullptr},
        {"kelvane-file://localhost//tmp/a.png", "/tmp/a.png", nullptr},
        {"kelvane-file://localhost/tmp%2Fa.png", nullptr, "not a full path: tmp/a.png"},
        {"kelvane-file://localhost/", nullptr, "not a full path: "},
        {"kelvane-file://localhost/%2Ftmp%00.png", nullptr,
         "malformed local file address: kelvane-file://localhost/%2Ftmp%00.png"},
        {"kelvane-file://localhost/%2Ftmp%zz.png", nullptr,
         "malformed local file address: kelvane-file://localhost/%2Ftmp%zz.png"},
        {"kelvane-file://other/%2Ftmp%2Fa.png", nullptr,
         "not a local file address: kelvane-file://other/%2Ftmp%2Fa.png"},
        {"kelvane://localhost/%2Ftmp%2Fa.png", nullptr, "not a local file address: kelvane://localhost/%2Ftmp%2Fa.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto path = local_file_path_from_url(c.url);
        if (c.path) {
            ASSERT_TRUE(path) << path.error();
            // The native form compares raw bytes, so the \xff case is checked without any
            // conversion.
            EXPECT_EQ(path->native(), c.path);
        } else {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error(), c.error);
        }
    }
}

TEST(LocalFileScheme, ContentTypeByExtension) {
    struct Case {
        const char* name;
        const char* type;
    };
    // Only the last extension counts, in any case, and it needs a dot: a.png.exe and a file named
    // just png both fall back to the general binary type.
    const Case cases[] = {
        {"/a.png", "image/png"},   {"/a.PNG", "image/png"},        {"/a.jpg", "image/jpeg"},
        {"/a.JPeG", "image/jpeg"}, {"/a.gif", "image/gif"},        {"/a.bmp", "image/bmp"},
        {"/a.WebP", "image/webp"}, {"/a.svg", "image/svg+xml"},    {"/a.ico", "image/x-icon"},
        {"/a.txt", "application/octet-stream"},                    {"/png", "application/octet-stream"},
        {"/a.png.exe", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(content_type_for(c.name), c.type);
    }
}

// Reads from the descriptor's current position and leaves it open. A read error ends the loop just
// as the end of the file does, so it shows up as missing bytes in the caller's comparison.
std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t r;
    while ((r = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(r));
    return out;
}

// Each test gets a fresh fixture, so SetUp builds the same folder again: an image, a link to it, a
// directory and a FIFO. The last two have image names, so a refusal cannot come from the
// extension.
class LocalFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The 8 + 5000 + 3 = 5011 bytes exceed the 4096-byte buffer of read_all, and the zeros in
        // the middle would expose code that treats the content as a terminated string.
        bytes_ = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(5000, '\0') + "end";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(dir_.path() / "a b.PNG", std::ios::binary) << bytes_;
        std::filesystem::create_symlink(dir_.path() / "a b.PNG", dir_.path() / "link.jpg");
        std::filesystem::create_directory(dir_.path() / "folder.png");
        ASSERT_EQ(mkfifo((dir_.path() / "a.png").c_str(), 0600), 0);
    }
    TempDir dir_;
    std::string bytes_;
};

TEST_F(LocalFiles, ServesARegularFileWithItsBytesAndType) {
    for (const char* name : {"a b.PNG", "link.jpg"}) {
        SCOPED_TRACE(name);
        auto file = open_local_file(dir_.path() / name);
        ASSERT_TRUE(file) << file.error();
        EXPECT_EQ(file->size(), bytes_.size());
        // The type follows the name that was asked for, not the link's target or the bytes:
        // link.jpg is served as image/jpeg although it leads to a PNG.
        EXPECT_EQ(file->content_type(), std::string(name) == "link.jpg" ? "image/jpeg" : "image/png");
        EXPECT_EQ(read_all(file->fd()), bytes_);
    }
}

TEST_F(LocalFiles, RefusesWhatIsNotARegularFile) {
    const std::string base = dir_.path().string();
    struct Case {
        std::string path;
        std::string error;
    };
    // Two kinds of refusal are told apart: a path that cannot be opened carries the system's
    // reason, while a directory or a device is named as not a regular file.
    const Case cases[] = {
        {base + "/folder.png", "not a regular file: " + base + "/folder.png"},
        {base + "/none.png", "cannot open " + base + "/none.png: No such file or directory"},
        {base + "/a b.PNG/x.png", "cannot open " + base + "/a b.PNG/x.png: Not a directory"},
        {"/dev/null", "not a regular file: /dev/null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = open_local_file(c.path);
        ASSERT_FALSE(file);
        EXPECT_EQ(file.error(), c.error);
    }
}

// A FIFO with no writer would hold an ordinary open for ever.
TEST_F(LocalFiles, AFifoNamedLikeAnImageIsRefusedAtOnce) {
    const auto fifo = dir_.path() / "a.png";
    // The open runs on a thread of its own so that this one can limit the wait. The lambda refers
    // to fifo, which is declared first and so outlives the future, whose destructor waits for the
    // task.
    auto opened = std::async(std::launch::async, [&] { return open_local_file(fifo); });
    if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Let the stuck open go, so the test ends and reports.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // The write end stays open until the stuck open has returned, and is closed only after
        // that. Without this release the future's destructor would wait for ever.
        opened.wait();
        if (writer >= 0) close(writer);
        FAIL() << "opening the FIFO blocked";
    }
    auto file = opened.get();
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "not a regular file: " + fifo.string());
}

}  // namespace
