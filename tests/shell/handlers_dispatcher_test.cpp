/*
 * Drives dispatch_frontend_command with a table of command names and JSON arguments, and checks
 * both the answer and the side effects. For each row the loop puts config.json and the shared
 * state into a known condition, makes one call with callbacks that record what they are given,
 * then compares the answer, the file, the memory copy, the random marker and the change signal
 * with the row. The file and the memory copy start from different records, so an expectation also
 * shows which of the two a command worked from. The rows share one FakeShell, so the reset before
 * each call and the log clearing after it keep them independent.
 */
#include "app/shell/dispatcher.hpp"

#include "tests/core/command_test_support.hpp"
#include "tests/shell/fake_shell.hpp"

#include <gtest/gtest.h>

namespace kelvane::shell {
namespace {

using namespace testing_support;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// What a call did besides answering.
enum class Effect {
    none,   // config.json, memory and random_marker as before, no signal
    list,   // fileTargets replaced in the file and in memory, signal fired
    saved,  // the whole record replaced, marker set to its random, signal fired
};

// Marker texts for Row::before. They are compared and never written to config.json, so a row
// cannot use either of them as literal file content.
constexpr std::string_view kFolder = "<folder>";
constexpr std::string_view kMissing = "<missing>";

// Text as a JSON string: in quotes, backslashes (Windows' separators) and
// quotes escaped.
std::string json_string(std::string_view text) {
    // For example, the four characters a\"b come out as "a\\\"b" with the outer quotes included.
    // Control characters are copied as they are, so text holding a line break would not give valid
    // JSON.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + '"';
}

// Rows are filled by position, so a new field belongs at the end, with a default; put in the
// middle, it would shift the values of the existing rows.
struct Row {
    const char* name;
    std::string command;
    std::string args;  // JSON text
    bool rejected;
    // For a rejection this is compared as plain text, without JSON quotes. For a resolved value it
    // must parse as JSON, so a string would need its quotes.
    std::string want;  // the rejection's string, or the resolved value as JSON text
    // The default makes a row that names no effect check that nothing changed, which is what the
    // short rejection rows rely on.
    Effect effect = Effect::none;
    Strings list = {};                 // Effect::list: the new list, by names in the test's folder
    // Must be set when effect is Effect::saved, because the check dereferences it without a test.
    std::optional<AppConfig> saved{};  // Effect::saved: the record
    std::string before = {};           // config.json before: text, kFolder, kMissing; empty: the stored record
};

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() {
        fake.activate();
        fs::create_directories(fake.dir / "pics");
        fs::create_directories(fake.dir / "more");
        // All four files hold the same bytes, so when an add takes b.jpg and c.gif but leaves out
        // notes.txt, the name must have decided it and not the content.
        for (const char* name : {"pics/a.png", "pics/b.jpg", "pics/notes.txt", "more/c.gif"}) {
            write_bytes(path_at(name), "image");
        }
    }

    // A name in the test's folder ("pics/a.png") as the system writes the
    // path: its own separators throughout.
    fs::path path_at(std::string_view name) const { return (fake.dir / utf8_path(name)).make_preferred(); }
    std::string at(std::string_view name) const { return text_of(path_at(name)); }
    // The same as a JSON string, and a JSON list of such paths.
    std::string json_at(std::string_view name) const { return json_string(at(name)); }
    std::string json_list(const Strings& names) const {
        std::string out = "[";
        // The text starts as "[", one character long, so a size above 1 means an entry is already
        // there and a separator is due. An empty list gives "[]".
        for (const auto& name : names) out += (out.size() > 1 ? ", " : "") + json_at(name);
        return out + "]";
    }

    // The record config.json starts with: every field differs from memory.
    AppConfig stored() const {
        AppConfig c = default_app_config();
        c.interval = 300;
        c.endDt = "22:00";
        c.monthly = std::vector<std::uint32_t>{3};
        // This file exists in the test's folder, and the add and remove rows count on it being the
        // one stored target: adding it again leaves one entry, removing it leaves none.
        c.fileTargets = {path_at("pics/a.png")};
        c.random = false;
        return c;
    }

    // Changes the targets and keeps every other field of the record passed in. The list check
    // applies it to both stored() and memory_record(), which have different settings.
    AppConfig with_list(AppConfig c, const Strings& list) const {
        c.fileTargets.clear();
        for (const auto& name : list) c.fileTargets.push_back(path_at(name));
        return c;
    }

    // Made anew for each test but shared by all rows of a test, so whatever a call leaves in it
    // must be reset by the loop.
    FakeShell fake;
};

TEST_F(DispatcherTest, CallsAndTheirAnswers) {
    // The second "random" key begins at column 18 and its closing quote is column 25, the position
    // named in the expected error. Changing the spacing of this text changes that number.
    const std::string duplicate = "{\"random\": true, \"random\": true}";
    const std::string duplicate_error = "duplicate field `random` at line 1 column 25";
    const std::string stored_value = json::to_string(*app_config_to_value(stored()));

    // The page sends null for the fields not set here, such as endDt and monthly. They are
    // expected as the defaults have them, not as stored() has them, since a save replaces the
    // record and does not merge it.
    AppConfig saved = default_app_config();
    saved.interval = 10;
    saved.startDt = "07:30";
    saved.weekly = Strings{"mon"};
    saved.random = false;
    saved.fileTargets = stored().fileTargets;  // the page's empty list keeps the stored one
    // Valid arguments, reused in the rows with misspelt names, so that those rejections can come
    // from the name alone.
    const std::string save_args =
        "{\"config\": {\"interval\": 10, \"startDt\": \"07:30\", \"endDt\": null, \"weekly\": [\"mon\"], "
        "\"monthly\": null, \"defaultWallpaperPath\": null, \"fileTargets\": [], \"random\": false, "
        "\"windowWidth\": null, \"windowHeight\": null, \"windowMinimized\": null}, \"extra\": [1]}";

    // missing("save_config", "config") gives "invalid args `config` for command `save_config`:
    // command save_config missing required key config". Arguments that are no object are expected
    // to give this same text.
    const auto missing = [](const char* command, const char* key) {
        return std::string("invalid args `") + key + "` for command `" + command + "`: command " + command +
               " missing required key " + key;
    };
    // The error text is copied into the result at once, so a caller may pass the c_str() of a
    // temporary string, as the row with a string for the list does.
    const auto invalid = [](const char* command, const char* key, const char* error) {
        return std::string("invalid args `") + key + "` for command `" + command + "`: " + error;
    };

    // Blanks in a name stay in the message: "save_config " gives two spaces before "not found",
    // and the empty name gives "command  not found". Errors from config.json carry no "invalid
    // args" prefix, and their opening words differ by command, so each is spelled out in its row.
    const Row rows[] = {
        // Names: whole text, byte for byte.
        {"another case", "Load_config_for_frontend", "{}", true, "command Load_config_for_frontend not found"},
        {"all capitals", "SAVE_CONFIG", save_args, true, "command SAVE_CONFIG not found"},
        {"a trailing blank", "save_config ", save_args, true, "command save_config  not found"},
        {"a leading blank", " add_file_targets", "{\"paths\": []}", true, "command  add_file_targets not found"},
        {"an empty name", "", "{}", true, "command  not found"},
        {"a prefix", "add_file_target", "{\"paths\": []}", true, "command add_file_target not found"},
        {"one letter more", "remove_file_targets", "{\"path\": \"x\"}", true,
         "command remove_file_targets not found"},
        {"the right length, other bytes", "save_confix", save_args, true, "command save_confix not found"},
        {"an unknown name with arguments of any kind", "open", "[1, null]", true, "command open not found"},

        // load_config_for_frontend never looks at its arguments.
        {"load", "load_config_for_frontend", "{}", false, stored_value},
        {"load with arguments", "load_config_for_frontend", "{\"config\": 5, \"paths\": [1]}", false, stored_value},
        {"load with arguments that are no object", "load_config_for_frontend", "null", false, stored_value},
        {"load without config.json: the defaults, nothing created", "load_config_for_frontend", "{}", false,
         json::to_string(*app_config_to_value(default_app_config())), Effect::none, {}, {}, std::string(kMissing)},
        {"load: a body error passes unchanged", "load_config_for_frontend", "{}", true,
         "failed to parse config.json: " + duplicate_error, Effect::none, {}, {}, duplicate},
        {"load: a folder in place of the file", "load_config_for_frontend", "{}", true,
         "failed to read config.json: " + is_a_folder_error().text, Effect::none, {}, {}, std::string(kFolder)},

        // save_config
        {"save, an extra member ignored", "save_config", save_args, false, "null", Effect::saved, {}, saved},
        {"save without config", "save_config", "{\"confg\": {}}", true, missing("save_config", "config")},
        {"save with arguments that are no object", "save_config", "[]", true, missing("save_config", "config")},
        {"save with a number", "save_config", "{\"config\": 5}", true,
         invalid("save_config", "config", "invalid type: integer `5`, expected struct AppConfig")},
        {"save with random null", "save_config", "{\"config\": {\"random\": null}}", true,
         invalid("save_config", "config", "invalid type: null, expected a boolean")},
        {"save: a body error passes unchanged", "save_config", save_args, true, "parse error: " + duplicate_error,
         Effect::none, {}, {}, duplicate},

        // add_file_targets
        {"add an empty list: the current list", "add_file_targets", "{\"paths\": []}", false,
         json_list({"pics/a.png"}), Effect::list, {"pics/a.png"}},
        {"add files and a folder, an extra member ignored", "add_file_targets",
         "{\"paths\": [" + json_at("pics/b.jpg") + ", " + json_at("pics/notes.txt") + ", " + json_at("more") +
             "], \"path\": 3}",
         false, json_list({"pics/a.png", "pics/b.jpg", "more/c.gif"}), Effect::list,
         {"pics/a.png", "pics/b.jpg", "more/c.gif"}},
        {"add what is there already", "add_file_targets", "{\"paths\": " + json_list({"pics/a.png"}) + "}", false,
         json_list({"pics/a.png"}), Effect::list, {"pics/a.png"}},
        {"add with a number among strings: nothing added", "add_file_targets",
         "{\"paths\": [" + json_at("pics/b.jpg") + ", 5]}", true,
         invalid("add_file_targets", "paths", "invalid type: integer `5`, expected a string")},
        {"add with a string for the list", "add_file_targets", "{\"paths\": " + json_at("pics/b.jpg") + "}", true,
         invalid("add_file_targets", "paths",
                 ("invalid type: string " + json_at("pics/b.jpg") + ", expected a sequence").c_str())},
        {"add with null", "add_file_targets", "{\"paths\": null}", true,
         invalid("add_file_targets", "paths", "invalid type: null, expected a sequence")},
        {"add without paths", "add_file_targets", "{\"path\": " + json_at("pics/b.jpg") + "}", true,
         missing("add_file_targets", "paths")},
        {"add with arguments that are no object", "add_file_targets", "[[\"x\"]]", true,
         missing("add_file_targets", "paths")},
        {"add: a body error passes unchanged", "add_file_targets", "{\"paths\": []}", true,
         "parse error: " + duplicate_error, Effect::none, {}, {}, duplicate},

        // remove_file_target
        {"remove, an extra member ignored", "remove_file_target",
         "{\"path\": " + json_at("pics/a.png") + ", \"paths\": []}", false, "[]", Effect::list, {}},
        {"remove what is not there: signal all the same", "remove_file_target", "{\"path\": \"/nothing.png\"}",
         false, json_list({"pics/a.png"}), Effect::list, {"pics/a.png"}},
        {"remove with path null", "remove_file_target", "{\"path\": null}", true,
         invalid("remove_file_target", "path", "invalid type: null, expected a string")},
        {"remove with a number", "remove_file_target", "{\"path\": 5}", true,
         invalid("remove_file_target", "path", "invalid type: integer `5`, expected a string")},
        {"remove with a list", "remove_file_target", "{\"path\": " + json_list({"pics/a.png"}) + "}", true,
         invalid("remove_file_target", "path", "invalid type: sequence, expected a string")},
        {"remove without path", "remove_file_target", "{\"paths\": " + json_list({"pics/a.png"}) + "}", true,
         missing("remove_file_target", "path")},
        {"remove: a body error passes unchanged", "remove_file_target", "{\"path\": \"/x.png\"}", true,
         "read error: " + is_a_folder_error().text, Effect::none, {}, {}, std::string(kFolder)},
    };

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh start: config.json as the row has it, memory as memory_record().
        fs::remove_all(fake.config_path());
        // The path is free at this point, whether the row before left a file or a folder there. A
        // row with kMissing matches no branch below and keeps it free.
        if (row.before.empty()) {
            write_bytes(fake.config_path(), pretty(stored()));
        } else if (row.before == kFolder) {
            fs::create_directory(fake.config_path());
        } else if (row.before != kMissing) {
            // Written as given, without parsing, so a row can supply a body that the config reader
            // refuses.
            write_bytes(fake.config_path(), row.before);
        }
        // False for the folder rows as well as the missing ones, so the bytes are read and later
        // compared only where there is a file.
        const bool existed = fs::is_regular_file(fake.config_path());
        const std::string before = existed ? read_bytes(fake.config_path()) : std::string();
        // A new registry gives the row a state of its own, so no record, marker or pending signal
        // carries over. The reference taken below belongs to this registry, so the replacement has
        // to come first.
        fake.registry = std::make_shared<StateRegistry>();
        fake.register_state(fs::path("/start.png"), memory_record());
        AppState& state = *fake.state();

        auto args = json::parse(row.args);
        ASSERT_TRUE(args.has_value()) << row.args;
        // Each answer is kept with a flag that is true for a rejection. Keeping them all, not just
        // the last, exposes a call that answers twice or both ways.
        std::vector<std::pair<bool, json::Value>> answers;
        PageCall call;
        call.command = row.command;
        call.args = *args;
        call.app = fake.app();
        call.resolve = [&](const json::Value& v) { answers.emplace_back(false, v); };
        call.reject = [&](const json::Value& v) { answers.emplace_back(true, v); };
        ::testing::internal::CaptureStderr();
        // The answer is checked right after this returns, so a command has to answer before
        // returning. Nothing may reach stderr, even for a rejected call.
        dispatch_frontend_command(std::move(call));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

        // Stops the whole test on failure, later rows included, because the lines below read
        // answers[0].
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first, row.rejected);
        if (row.rejected) {
            const std::string* text = answers[0].second.as_string();
            ASSERT_NE(text, nullptr) << json::to_string(answers[0].second);
            EXPECT_EQ(*text, row.want);
        } else {
            auto want = json::parse(row.want);
            ASSERT_TRUE(want.has_value()) << row.want;
            // Both sides go through the same printer, so the spacing used in the row's text does
            // not matter.
            EXPECT_EQ(json::to_string(answers[0].second), json::to_string(*want));
        }

        switch (row.effect) {
            case Effect::none:
                if (existed) {
                    EXPECT_EQ(read_bytes(fake.config_path()), before);
                }
                if (row.before == kMissing) {
                    EXPECT_FALSE(fs::exists(fake.config_path()));
                }
                if (row.before == kFolder) {
                    EXPECT_TRUE(fs::is_directory(fake.config_path()));
                }
                // The marker starts true and stored() has random false, so a load that copied the
                // file's record into memory would fail here.
                EXPECT_EQ(state.current_config.copy(), memory_record());
                EXPECT_TRUE(state.random_marker.copy());
                EXPECT_FALSE(state.config_changed.consume());
                break;
            case Effect::list:
                // The file must keep its own other settings, such as interval 300, while memory
                // keeps those of memory_record(). Writing one whole record over the other would
                // fail one of these two checks.
                EXPECT_EQ(read_bytes(fake.config_path()), pretty(with_list(stored(), row.list)));
                EXPECT_EQ(state.current_config.copy(), with_list(memory_record(), row.list));
                EXPECT_TRUE(state.config_changed.consume());
                break;
            case Effect::saved:
                EXPECT_EQ(read_bytes(fake.config_path()), pretty(*row.saved));
                EXPECT_EQ(state.current_config.copy(), *row.saved);
                // The saved record has random false and the marker starts true, so this shows a
                // real change.
                EXPECT_EQ(state.random_marker.copy(), row.saved->random);
                EXPECT_TRUE(state.config_changed.consume());
                break;
        }
        // A command never touches the window, the tray or the task runtime.
        EXPECT_EQ(fake.log.entries_starting("window"), Strings{});
        EXPECT_EQ(fake.spawned_count(), 0u);
        // Entries left in the log would otherwise be counted against the next row.
        fake.log.clear();
    }
}

}  // namespace
}  // namespace kelvane::shell
