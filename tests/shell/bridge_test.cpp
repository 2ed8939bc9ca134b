// The page side of the real shell in the real web view: the command bridge
// of the injected script, the local-file scheme, the navigation guard, the
// page's storage from run to run, file drops and the open-file dialog. The
// probe's page reports what it saw through the bridge itself.

#include "base/json.hpp"
#include "tests/shell/gtk_test_support.hpp"
#include "tests/shell/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace kelvane;
using namespace kelvane::testing_support;

class Bridge : public ShellTest {
protected:
    // The value of the page's report NAME, as JSON text.
    static std::string report(ChildProcess& p, const std::string& name) {
        const std::string prefix = "report " + name + " ";
        const auto line = p.wait_for_prefix(prefix);
        return line ? line->substr(prefix.size()) : "(no report " + name + ")";
    }
    static json::Value parsed(const std::string& text) {
        auto value = json::parse(text);
        EXPECT_TRUE(value) << text;
        return value ? *value : json::Value();
    }
};

TEST_F(Bridge, CallsCrossAsJsonTextBothWays) {
    auto p = probe({"bridge", "exit-on=bridge"});
    const std::string text = report(*p, "bridge");
    EXPECT_EQ(p->wait_exit(), 0) << p->all_output();

    // The native side got the arguments parsed from the page's text: members
    // in order, an integer as an integer, text unchanged.
    EXPECT_EQ(lines_starting(*p, "call probe "),
              std::vector<std::string>{"call probe {\"n\":5,\"f\":1.5,\"big\":18446744073709551616.0,\"s\":\"é\u2028\\\"\","
                                       "\"o\":{\"b\":1,\"a\":2},\"l\":[true,null]}"});
    // Arguments default to an empty object.
    EXPECT_EQ(lines_starting(*p, "call echo "), (std::vector<std::string>{"call echo {}"}));

    const json::Value value = parsed(text);
    const json::Object* r = value.as_object();
    ASSERT_TRUE(r) << text;
    struct Case {
        const char* key;
        const char* json;
    };
    const Case cases[] = {
        // The answer keeps its key order.
        {"answer", R"("{\"z\":1,\"a\":[true,null],\"m\":\"x\"}")"},
        // A rejection arrives as the string itself.
        {"fail", R"({"rejected":"\"body error: x\"","type":"string"})"},
        {"defaults", R"({"resolved":"{}"})"},
        // A call its handler drops is rejected, not left waiting.
        {"dropped", R"({"rejected":"\"the call was dropped without an answer\"","type":"string"})"},
        // Only the first answer counts.
        {"twice", R"({"resolved":"\"first\""})"},
        // An answer from a worker thread arrives; the registry is shared.
        {"worker", R"({"resolved":"\"from a worker, state registered\""})"},
        // Arguments that are no JSON are refused on the page's side.
        {"cyclic", R"({"rejected":"\"TypeError: JSON.stringify cannot serialize cyclic structures.\"","type":"string"})"},
        // The interface is there before the page's first script, and fixed.
        {"early", R"("object")"},
        {"frozen", "true"},
        {"kept", "true"},
        {"separator", R"("/")"},
        {"fileUrl", R"("kelvane-file://localhost/%2Ftmp%2Fa%20b%2F%C3%A9%23%3F%25.png")"},
        {"thumbnailUrl", R"("kelvane-file://localhost/%2Ftmp%2Fa.png?width=240")"},
        // The page's policy header arrived: its inline script did not run.
        {"inlineRan", "false"},
        // The interface's way to its channel is not in the document.
        {"linkLeft", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const json::Value* member = r->find(c.key);
        ASSERT_TRUE(member);
        EXPECT_EQ(json::to_string(*member), c.json);
    }
}

// A same-origin sub-frame shares the page's origin but not its interface:
// what it posts to the message channel itself never reaches the program.
TEST_F(Bridge, ASubFrameCannotPostToTheProgram) {
    auto p = probe({"frame", "exit-on=frame"});
    EXPECT_EQ(report(*p, "frame"),
              R"({"kelvane":"undefined","channel":"undefined","posted":"threw TypeError","topFrame":{"resolved":"{\"from\":\"top\"}"}})");
    EXPECT_EQ(p->wait_exit(), 0) << p->all_output();
    EXPECT_EQ(lines_starting(*p, "call load_config_for_frontend"), std::vector<std::string>{});
}

TEST_F(Bridge, TheLocalFileSchemeServesRegularFilesOnly) {
    const auto dir = home() / "images";
    std::filesystem::create_directories(dir / "folder.png");
    std::filesystem::copy_file(KELVANE_TEST_ICON_PNG, dir / "icon.png");
    std::filesystem::copy_file(KELVANE_TEST_ICON_PNG, dir / "a b é#?%.PNG");
    ASSERT_EQ(mkfifo((dir / "a.png").c_str(), 0600), 0);
    // The FIFO first: were its open to wait for a writer, nothing after it
    // would load and the probe would time out.
    auto p = probe({"files", "exit-on=files", "timeout=10", "fifo=" + (dir / "a.png").string(),
                    "folder=" + (dir / "folder.png").string(), "missing=" + (dir / "none.png").string(),
                    "regular=" + (dir / "icon.png").string(), "spaced=" + (dir / "a b é#?%.PNG").string()});
    EXPECT_EQ(report(*p, "files"),
              R"({"fifo":"error","folder":"error","missing":"error","regular":"loaded 32x32","spaced":"loaded 32x32"})");
    EXPECT_EQ(p->wait_exit(), 0) << p->all_output();
}

// A thumbnail is asked for with a width; what the web view gets is an image
// of that width (or the file itself, or an error it shows as a broken image).
TEST_F(Bridge, TheLocalFileSchemeServesThumbnailsAtTheirWidth) {
    const auto dir = home() / "images";
    std::filesystem::create_directories(dir);
    auto wallpaper = new_pixbuf(3840, 2160, false);
    paint_halves(wallpaper.get(), 1920, kGreen, kBlue);
    write_bytes(dir / "wallpaper.jpg", encoded(wallpaper.get(), "jpeg"));
    auto logo = new_pixbuf(640, 480, true);
    paint_halves(logo.get(), 320, kClear, kRed);
    write_bytes(dir / "logo.png", encoded(logo.get(), "png"));
    auto view = new_pixbuf(800, 600, false);
    paint_halves(view.get(), 400, kRed, kBlue);
    write_bytes(dir / "view.webp", encoded(view.get(), "webp"));
    auto photo = new_pixbuf(400, 200, false);
    paint_halves(photo.get(), 200, kRed, kBlue);
    write_bytes(dir / "sideways.jpg", with_orientation(encoded(photo.get(), "jpeg"), 6));
    write_bytes(dir / "x.jpg", "not a picture\n");
    const CommandResult made = run_command({"convert", "-delay", "10", "-size", "32x32", "xc:red", "xc:blue", "-loop",
                                            "0", (dir / "moving.webp").string()},
                                           {});
    ASSERT_EQ(made.code, 0) << made.err;

    struct Case {
        const char* name;
        const char* width;  // "none": the file itself
        const char* file;
        const char* seen;
    };
    const Case cases[] = {
        {"jpeg", "240", "wallpaper.jpg", "loaded 240x135"},
        {"alpha", "120", "logo.png", "loaded 120x90"},
        {"webp", "200", "view.webp", "loaded 200x150"},
        {"upright", "100", "sideways.jpg", "loaded 100x200"},
        {"whole", "none", "wallpaper.jpg", "loaded 3840x2160"},
        // Served as it is, for the web view to animate.
        {"animated", "16", "moving.webp", "loaded 32x32"},
        {"text", "120", "x.jpg", "error"},
        {"tooWide", "4000", "wallpaper.jpg", "error"},
        {"missing", "120", "none.jpg", "error"},
    };
    std::vector<std::string> args{"thumbnails", "exit-on=thumbnails", "timeout=20"};
    json::Object expected;
    for (const Case& c : cases) {
        args.push_back(std::string("case.") + c.name + "=" + c.width + ":" + (dir / c.file).string());
        expected.set(c.name, c.seen);
    }
    auto p = probe(args);
    const json::Value seen = parsed(report(*p, "thumbnails"));
    const json::Object* seen_cases = seen.as_object();
    ASSERT_TRUE(seen_cases) << p->all_output();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value* value = seen_cases->find(c.name);
        ASSERT_TRUE(value && value->as_string());
        EXPECT_EQ(*value->as_string(), c.seen);
    }
    EXPECT_EQ(p->wait_exit(), 0) << p->all_output();
}

// Thumbnails still being decoded when their page has gone are finished all
// the same, without harm: the next page loads and the shell goes on.
TEST_F(Bridge, ThumbnailsOutliveThePageThatAskedForThem) {
    const auto dir = home() / "images";
    std::filesystem::create_directories(dir);
    // A PNG is decoded whole before it is scaled: slow enough to be in
    // flight when the page leaves.
    auto big = new_pixbuf(3840, 2160, true);
    paint_halves(big.get(), 1920, kClear, kRed);
    write_bytes(dir / "big.png", encoded(big.get(), "png"));
    auto p = probe({"leave", "exit-on=second", "exit-delay=3000", "timeout=20", "count=40",
                    "path=" + (dir / "big.png").string()},
                   {{"G_DEBUG", "fatal-criticals"}});
    EXPECT_EQ(report(*p, "second"), R"("kelvane://localhost/second.html")");
    EXPECT_EQ(p->wait_exit(20s), 0) << p->all_output();
    EXPECT_EQ(p->all_output().find("CRITICAL"), std::string::npos) << p->all_output();
}

TEST_F(Bridge, ThePageCannotLeaveItsOrigin) {
    auto p = probe({"guard", "exit-on=second"});
    EXPECT_EQ(report(*p, "guard"), R"({"opened":"null","location":"kelvane://localhost/index.html"})");
    // A page of the origin itself loads, with the interface.
    EXPECT_EQ(report(*p, "second"), R"("kelvane://localhost/second.html")");
    EXPECT_EQ(p->wait_exit(), 0) << p->all_output();
    EXPECT_EQ(lines_starting(*p, "report second").size(), 1u) << p->all_output();
}

// The web view commits local storage about half a second after a change;
// the shell's exit lets it settle, so a quit right after a change keeps it.
TEST_F(Bridge, LocalStorageLastsFromOneRunToTheNext) {
    {
        auto first = probe({"storage", "write=dark", "exit-on=storage"});
        EXPECT_EQ(report(*first, "storage"), R"({"before":null})");
        EXPECT_EQ(first->wait_exit(), 0) << first->all_output();
    }
    EXPECT_TRUE(std::filesystem::is_directory(home() / "data" / "kelvane" / "webview" / "localstorage"));
    auto second = probe({"storage", "exit-on=storage"});
    EXPECT_EQ(report(*second, "storage"), R"({"before":"dark"})");
    EXPECT_EQ(second->wait_exit(), 0) << second->all_output();
}

class Drops : public Bridge {
protected:
    // Presses on the drag source at 1100,250, moves along the points and
    // lets go at the last one.
    void drag(const std::vector<std::pair<int, int>>& path) {
        ASSERT_EQ(x_tool({"xdotool", "mousemove", "1100", "250", "mousedown", "1"}).code, 0);
        for (const auto& [x, y] : path) {
            ASSERT_EQ(x_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}).code, 0);
            std::this_thread::sleep_for(60ms);
        }
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(x_tool({"xdotool", "mouseup", "1"}).code, 0);
    }
};

TEST_F(Drops, HoverDropAndCancelReachThePageWithTheirPaths) {
    const auto dir = home() / "drop";
    std::filesystem::create_directories(dir);
    const std::string spaced = (dir / "a b.png").string();
    const std::string not_utf8 = (dir / "\xff.jpg").string();
    std::ofstream(spaced).put('x');
    std::ofstream(not_utf8).put('x');
    auto p = probe({"drop"});
    ASSERT_TRUE(p->wait_for_prefix("report drop-ready")) << p->all_output();
    auto source = helper({KELVANE_DRAG_SOURCE, "1000", "200", spaced, not_utf8});
    ASSERT_TRUE(source->wait_for_prefix("ready")) << source->all_output();

    const std::string paths = "[\"" + dir.string() + "/a b.png\",\"" + dir.string() + "/\xef\xbf\xbd.jpg\"]";
    const std::string page = R"(,"location":"kelvane://localhost/index.html"})";

    // Onto the web view and let go: hover, then drop, and the page stays.
    drag({{1090, 250}, {1050, 250}, {950, 260}, {800, 300}, {600, 300}, {500, 320}});
    EXPECT_EQ(report(*p, "drop-event"), R"({"event":{"payload":{"type":"hover","paths":)" + paths + "}}" + page);
    EXPECT_EQ(report(*p, "drop-event"), R"({"event":{"payload":{"type":"drop","paths":)" + paths + "}}" + page);
    ASSERT_TRUE(source->wait_for_prefix("drag ended"));

    // Onto the view and back out: hover, then cancel.
    drag({{1090, 250}, {1050, 250}, {900, 260}, {600, 300}, {800, 300}, {1000, 250}, {1100, 250}});
    EXPECT_EQ(report(*p, "drop-event"), R"({"event":{"payload":{"type":"hover","paths":)" + paths + "}}" + page);
    EXPECT_EQ(report(*p, "drop-event"), R"({"event":{"payload":{"type":"cancel"}})" + page);
    ASSERT_TRUE(source->wait_for_prefix("drag ended"));

    // The handler that unsubscribed heard nothing.
    EXPECT_TRUE(lines_starting(*p, "report unlistened").empty()) << p->all_output();
    EXPECT_EQ(lines_starting(*p, "report drop-event").size(), 4u) << p->all_output();
}

class Dialog : public Bridge {
protected:
    // The NAME=number lines that xdotool prints with --shell.
    static std::map<std::string, int> shell_values(const std::string& text) {
        std::map<std::string, int> values;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) values[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
        }
        return values;
    }

    // Types a path into the open-file dialog's location entry and accepts
    // it, or presses Escape for an empty path. Without a window manager the
    // keyboard goes to the window under the pointer.
    void answer_dialog(ChildProcess& p, const std::string& path) {
        ASSERT_TRUE(p.wait_for_prefix("report dialog-ready")) << p.all_output();
        // The dialog on the screen, and the pointer over it: keys sent before
        // either would go to the window beneath.
        std::string dialog;
        ASSERT_TRUE(eventually([&] {
            const CommandResult found =
                x_tool({"xdotool", "search", "--onlyvisible", "--name", "^Open (File|Folder)$"});
            dialog = found.out.substr(0, found.out.find('\n'));
            return found.code == 0 && !dialog.empty();
        })) << p.all_output();
        ASSERT_TRUE(eventually([&] {
            auto box = shell_values(x_tool({"xdotool", "getwindowgeometry", "--shell", dialog}).out);
            const int x = box["X"] + box["WIDTH"] / 2;
            const int y = box["Y"] + box["HEIGHT"] / 2;
            x_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)});
            auto pointer = shell_values(x_tool({"xdotool", "getmouselocation", "--shell"}).out);
            return box["WIDTH"] > 0 && pointer["X"] == x && pointer["Y"] == y;
        })) << p.all_output();
        // The dialog fills its location entry a moment after it opens, which
        // can replace what was typed, and it checks what the entry names a
        // moment after each change, Return opening nothing until then. So
        // the path is typed (over whatever the entry holds) until the entry,
        // read back through the clipboard, holds it, and Return pressed for a
        // while, again until the dialog goes.
        const std::string key = path.empty() ? "Escape" : "Return";
        const auto shown = [&] {
            return x_tool({"xdotool", "search", "--onlyvisible", "--name", "^Open (File|Folder)$"}).code == 0;
        };
        const auto entry_holds_path = [&] {
            x_tool({"xdotool", "key", "ctrl+l", "ctrl+a"});
            x_tool({"xdotool", "type", "--delay", "5", path});
            x_tool({"xdotool", "key", "ctrl+a", "ctrl+c", "End"});
            // The tool ends its text with no line feed; one is added, so it
            // comes back as a whole line.
            return x_tool({"sh", "-c", "xclip -selection clipboard -o; echo"}).out == path + "\n";
        };
        const bool gone = eventually(
            [&] {
                if (!path.empty() && !entry_holds_path()) return false;
                return eventually([&] { return x_tool({"xdotool", "key", key}).code == 0 && !shown(); }, 1s);
            },
            20s);
        EXPECT_TRUE(gone) << p.all_output();
    }
};

TEST_F(Dialog, AnswersThePathsOrNull) {
    const auto dir = home() / "pick";
    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "A.PNG").put('x');
    struct Case {
        const char* name;
        std::string options;
        std::string typed;  // empty: cancelled
        std::string report;
    };
    const Case cases[] = {
        {"one file", R"({"filters":[{"name":"Images","extensions":["png","jpg"]}]})", (dir / "A.PNG").string(),
         R"({"resolved":"\")" + (dir / "A.PNG").string() + R"(\""})"},
        {"multiple", R"({"multiple":true})", (dir / "A.PNG").string(),
         R"({"resolved":"[\")" + (dir / "A.PNG").string() + R"(\"]"})"},
        {"a folder", R"({"directory":true})", (dir / "sub").string() + "/",
         R"({"resolved":"\")" + (dir / "sub").string() + R"(\""})"},
        {"cancelled", R"({"multiple":true})", "", R"({"resolved":"null"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = probe({"dialog", "options=" + c.options, "exit-on=dialog"});
        answer_dialog(*p, c.typed);
        EXPECT_EQ(report(*p, "dialog"), c.report);
        EXPECT_EQ(p->wait_exit(), 0) << p->all_output();
    }
}

TEST_F(Dialog, BadOptionsAreRejectedWithoutADialog) {
    auto p = probe({"dialog", R"(options={"filters":[{"extensions":"png"}]})", "exit-on=dialog"});
    EXPECT_EQ(report(*p, "dialog"),
              R"({"rejected":"\"invalid dialog filter extensions: invalid type: string \\\"png\\\", expected a sequence\"","type":"string"})");
    EXPECT_EQ(p->wait_exit(), 0) << p->all_output();
}

}  // namespace
