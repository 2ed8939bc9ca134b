// The wallpaper access against the desktop's real GSettings background.
// GSettings picks its backend once per process, so every operation runs in a
// child process (wallpaper_probe) with an environment prepared here: the
// keyfile backend in a fresh temporary XDG_CONFIG_HOME, or a broken setup.
// The `gsettings` command, run with the same environment, is the witness of
// what was stored.

#include "tests/platform/child_run.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kelvane::testing_support;

// kSchemaMissing spells this same id out inside its text, so the two have to change together.
constexpr const char* kBackground = "org.gnome.desktop.background";
constexpr const char* kInterface = "org.gnome.desktop.interface";

// These texts are compared whole, after "error " on the probe's output line or after a "failed to
// ..." prefix in its diagnostics, so a change of a single character in the wording fails the tests
// that use it.
constexpr const char* kFileMissing = "The file is missing or cannot be read. (os error 2)";
constexpr const char* kSchemaMissing =
    "The desktop background settings (org.gnome.desktop.background) are not installed.";
constexpr const char* kNotStored = "The desktop settings are kept in memory only, so a wallpaper would not be stored.";
constexpr const char* kStoreFailed = "The desktop background setting could not be stored.";

// SetUp builds a fresh folder tree and an environment that points into it, and TearDown deletes
// the tree, so tests share no stored setting. The probe acts on the setting while get and set go
// through the gsettings command. Both are given env_, so they look at the same store. Tests that
// need a broken setup change a copy of env_ and pass it to probe.
class GSettingsWallpaper : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X characters in place, so it needs a string
        // of its own to modify, and root_ can only be taken from it afterwards.
        std::string pattern = (fs::path(::testing::TempDir()) / "kelvane-wallpaper-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Paths below the root go into URIs unescaped, which the expected
        // URIs of these tests rely on.
        ASSERT_EQ(root_.native().find_first_not_of(
                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-_."),
                  std::string::npos)
            << root_;
        scratch_ = root_ / "scratch";
        images_ = root_ / "images";
        fs::create_directories(scratch_);
        fs::create_directories(images_);
        fs::create_directories(root_ / "config");

        // The rest of the environment is inherited. Pointing the configuration folder below root_
        // keeps the tests away from the settings of whoever runs them, and puts the key file at
        // config/glib-2.0/settings/keyfile, where two tests look for it.
        env_ = inherited_environment();
        env_["GSETTINGS_BACKEND"] = "keyfile";
        env_["XDG_CONFIG_HOME"] = (root_ / "config").native();

        // Listing the keys fails when the schema is not installed. Checking it here gives one
        // message that says what to install, instead of a kSchemaMissing mismatch in test after
        // test.
        const ChildResult schemas = run_child({KELVANE_GSETTINGS_PROGRAM, "list-keys", kBackground}, env_, scratch_);
        ASSERT_EQ(schemas.status, 0) << "the desktop background schema is not installed "
                                        "(gsettings-desktop-schemas, see scripts/install-deps.sh): "
                                     << schemas.err;
    }

    void TearDown() override {
        // With an error code, remove_all does not throw, so a folder that cannot be removed does
        // not turn a finished test into a failure.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The content does not matter to these tests, only that a readable file is there. A second
    // call with the same name rewrites the file and returns the same path, which the loops over
    // styles rely on.
    fs::path image(const std::string& name) {
        const fs::path p = images_ / name;
        std::ofstream(p, std::ios::binary) << "not really an image";
        return p;
    }

    // The name must come already percent-escaped, as in "wall%20one.png". The folder part is
    // pasted in as it is, which is right only because SetUp has checked that root_ holds no
    // character that needs an escape.
    std::string uri_of_image(const std::string& escaped_name) const {
        return "file://" + images_.native() + "/" + escaped_name;
    }

    // The answer is in the form gsettings prints, with its single quotes, so callers compare it
    // with quoted(...) or with "''" for an empty setting. A failed command is recorded but the
    // test goes on with whatever was printed.
    std::string get(const char* schema, const char* key) {
        const ChildResult r = run_child({KELVANE_GSETTINGS_PROGRAM, "get", schema, key}, env_, scratch_);
        EXPECT_EQ(r.status, 0) << r.err;
        return without_line_feed(r.out);
    }

    // The value is quoted so that gsettings parses it as a string, the empty one included. The
    // assertion leaves only this helper: the calling test is marked as failed but carries on.
    void set(const char* schema, const char* key, const std::string& value) {
        const ChildResult r = run_child({KELVANE_GSETTINGS_PROGRAM, "set", schema, key, quoted(value)}, env_, scratch_);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // The probe's one line of output; its diagnostics land in *diagnostics.
    std::string probe(const std::vector<std::string>& args, const Environment& env,
                      std::string* diagnostics = nullptr, const fs::path& cwd = {}) {
        // The exit status must be 0 even where the operation itself fails, because the probe
        // reports that in its text, as "error ..." or as a diagnostic. Another status means that
        // the probe did not run to its normal end.
        std::vector<std::string> argv = {KELVANE_WALLPAPER_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        const ChildResult r = run_child(argv, env, scratch_, cwd);
        EXPECT_EQ(r.status, 0) << r.err;
        // A caller that passes no string for the diagnostics also asserts that there are none, so
        // a plain probe call fails on an unexpected warning. Tests that expect a message have to
        // pass the pointer.
        if (diagnostics != nullptr) {
            *diagnostics = r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        return without_line_feed(r.out);
    }
    std::string probe(const std::vector<std::string>& args) { return probe(args, env_); }

    fs::path root_, scratch_, images_;
    Environment env_;
};

// The colour scheme is not set here, so this covers the style a fresh configuration starts with.
// The dark key is read beforehand because its default depends on the installed schema.
TEST_F(GSettingsWallpaper, SetStoresAFileUriInTheLightKeyAndLeavesTheDarkOneAlone) {
    const std::string dark_before = get(kBackground, "picture-uri-dark");
    const fs::path wall = image("wall one.png");

    EXPECT_EQ(probe({"set", wall.native()}), "ok");

    EXPECT_EQ(get(kBackground, "picture-uri"), quoted(uri_of_image("wall%20one.png")));
    EXPECT_EQ(get(kBackground, "picture-uri-dark"), dark_before);
    EXPECT_EQ(probe({"get"}), "ok " + wall.native());
    // The file itself is searched as well, to show that the value reached the disk under the
    // test's own configuration folder.
    EXPECT_NE(read_file(root_ / "config/glib-2.0/settings/keyfile").find(uri_of_image("wall%20one.png")),
              std::string::npos);
}

TEST_F(GSettingsWallpaper, PathsGoThereAndBackUnchanged) {
    struct Row {
        const char* name;
        const char* escaped;
    };
    // The last row holds the characters with a meaning in a URI: left bare, "#" would start a
    // fragment, "?" a query and "%" an escape, so they become %23, %3F and %25. In the other rows
    // each byte of a UTF-8 character is escaped by itself: the four bytes F0 9F 8C 84 give
    // %F0%9F%8C%84.
    const Row rows[] = {
        {"plain.png", "plain.png"},
        {"\xF0\x9F\x8C\x84 sunrise.jpg", "%F0%9F%8C%84%20sunrise.jpg"},
        {"\xE5\xA3\x81\xE7\xB4\x99.webp", "%E5%A3%81%E7%B4%99.webp"},
        {"100%#?.png", "100%25%23%3F.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path wall = image(row.name);
        EXPECT_EQ(probe({"set", wall.native()}), "ok");
        EXPECT_EQ(get(kBackground, "picture-uri"), quoted(uri_of_image(row.escaped)));
        EXPECT_EQ(probe({"get"}), "ok " + wall.native());
    }
}

// The two keys start with different values, so the answer shows which one was read, and after the
// set the untouched key must still hold its own.
TEST_F(GSettingsWallpaper, TheDarkStyleReadsAndSetsTheDarkKeyOnly) {
    set(kInterface, "color-scheme", "prefer-dark");
    set(kBackground, "picture-uri", "file:///light.png");
    set(kBackground, "picture-uri-dark", "file:///dark.png");
    // No file of that name is created here: a read answers from the setting and does not ask
    // whether the file exists.
    EXPECT_EQ(probe({"get"}), "ok /dark.png");

    const fs::path wall = image("night.png");
    EXPECT_EQ(probe({"set", wall.native()}), "ok");
    EXPECT_EQ(get(kBackground, "picture-uri-dark"), quoted(uri_of_image("night.png")));
    EXPECT_EQ(get(kBackground, "picture-uri"), quoted("file:///light.png"));
    EXPECT_EQ(probe({"get"}), "ok " + wall.native());
}

TEST_F(GSettingsWallpaper, OtherStylesReadAndSetTheLightKeyOnly) {
    for (const char* scheme : {"default", "prefer-light"}) {
        SCOPED_TRACE(scheme);
        set(kInterface, "color-scheme", scheme);
        set(kBackground, "picture-uri", "file:///light.png");
        set(kBackground, "picture-uri-dark", "file:///dark.png");
        EXPECT_EQ(probe({"get"}), "ok /light.png");

        // The file is the same in both rounds, but the light key was put back to light.png at the
        // top of the loop, so a set that did nothing in the second round would still be noticed.
        const fs::path wall = image("day.png");
        EXPECT_EQ(probe({"set", wall.native()}), "ok");
        EXPECT_EQ(get(kBackground, "picture-uri"), quoted(uri_of_image("day.png")));
        EXPECT_EQ(get(kBackground, "picture-uri-dark"), quoted("file:///dark.png"));
    }
}

TEST_F(GSettingsWallpaper, ReadingTheStoredValue) {
    const std::string sunrise = "\xF0\x9F\x8C\x84";
    struct Row {
        const char* name;
        std::string value;
        std::string answer;
    };
    const Row rows[] = {
        {"no wallpaper", "", "ok "},
        {"an escaped file URI", "file:///tmp/a%20b%25.png", "ok /tmp/a b%.png"},
        {"localhost is this host", "file://localhost/tmp/a.png", "ok /tmp/a.png"},
        {"a character above U+FFFF", "file:///tmp/%F0%9F%8C%84.png", "ok /tmp/" + sunrise + ".png"},
        // No buffer of the Windows call stands in the way here.
        {"a path of 260 characters", "file:///" + std::string(259, 'a'), "ok /" + std::string(259, 'a')},
        {"a path of 4,000 characters", "file:///" + std::string(3999, 'a'), "ok /" + std::string(3999, 'a')},
        // A setting that names no local file is the setting's own text, so
        // that it can be put back as it was.
        {"a web address", "https://example.com/wall.png", "ok https://example.com/wall.png"},
        {"a file on another host", "file://elsewhere/tmp/a.png", "ok file://elsewhere/tmp/a.png"},
        {"a bare path is no URI", "/tmp/a.png", "ok /tmp/a.png"},
        {"a path that is not UTF-8", "file:///tmp/%FF.png", "ok file:///tmp/%FF.png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set(kBackground, "picture-uri", row.value);
        EXPECT_EQ(probe({"get"}), row.answer);
    }
}

TEST_F(GSettingsWallpaper, ASettingThatNamesNoLocalFileIsReadWithoutADiagnostic) {
    for (const char* value : {"https://example.com/wall.png", ""}) {
        SCOPED_TRACE(value);
        set(kBackground, "picture-uri", value);
        std::string diagnostics;
        // An empty setting still counts as "present", with nothing after the space. "absent" is
        // kept for a read that failed, which also leaves a diagnostic.
        EXPECT_EQ(probe({"current"}, env_, &diagnostics), std::string("present ") + value);
        EXPECT_EQ(diagnostics, "");
    }
}

// What a start-up wallpaper is put back as: the desktop's setting text as it
// was read, whatever it names, while every other path is checked and set as
// a file URI.
TEST_F(GSettingsWallpaper, TheStartupSettingGoesBackExactlyAsItWasRead) {
    // The folder and file names are 200 and 94 characters, each below the usual limit of 255 bytes
    // for one name, while the whole path passes 259 whatever images_ is.
    const fs::path deep = images_ / std::string(200, 'd') / (std::string(90, 'e') + ".png");
    fs::create_directories(deep.parent_path());
    std::ofstream(deep) << "not really an image";
    const fs::path present = image("present.png");
    struct Row {
        const char* name;
        std::string setting;
    };
    // %70 is the letter p, so the third row names present.png, a file that is there. Decoding the
    // setting to a path and writing it again would give "present.png" and lose the spelling, which
    // the last comparison would catch. The web address and the missing file would be refused or
    // altered if they were treated like an ordinary path.
    const Row rows[] = {
        {"a web address", "https://example.com/wall.png"},
        {"a file that has gone", "file://" + images_.native() + "/gone.png"},
        {"a file URI spelt with escapes a writer would not use", "file://" + images_.native() + "/%70resent.png"},
        {"a file that is there", "file://" + present.native()},
        {"a path longer than 259 characters", "file://" + deep.native()},
        {"a path that is not UTF-8", "file:///tmp/%FF.png"},
        {"no wallpaper", ""},
    };
    const fs::path rotated = image("rotated.png");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set(kBackground, "picture-uri", row.setting);
        std::string diagnostics;
        const std::string out = probe({"restore", rotated.native()}, env_, &diagnostics);
        EXPECT_EQ(diagnostics, "");
        // This line shows that the rotated image had its turn. Without it, a probe that never
        // touched the setting would pass the comparison below.
        EXPECT_EQ(out, "rotated " + rotated.native());
        EXPECT_EQ(get(kBackground, "picture-uri"), quoted(row.setting));
    }
}

TEST_F(GSettingsWallpaper, LongPathsAreSetAndReadWhole) {
    // The parts add 707 characters to images_, separators included, with no single name above 250.
    const fs::path deep = images_ / std::string(250, 'd') / std::string(250, 'e') / (std::string(200, 'f') + ".png");
    fs::create_directories(deep.parent_path());
    std::ofstream(deep) << "not really an image";
    EXPECT_EQ(probe({"set", deep.native()}), "ok");
    EXPECT_EQ(get(kBackground, "picture-uri"), quoted("file://" + deep.native()));
    EXPECT_EQ(probe({"get"}), "ok " + deep.native());
}

// The crash this guards against: every set rewrites the settings file, the
// keyfile backend reloads it from its file monitor, and a read on another
// thread met the key file half torn down (a divide error in GLib's hash
// table lookup, or a set reported as not stored).
TEST_F(GSettingsWallpaper, SetsFromAWorkerThreadWhileTheMainLoopRuns) {
    const fs::path a = image("a.png"), b = image("b.png");
    const std::vector<std::string> argv = {KELVANE_WALLPAPER_PROBE, "stress", "5", a.native(), b.native()};
    const ChildResult r = run_child(argv, env_, scratch_);
    // A crash in the probe shows up here as a status other than 0. The test stops at once, since
    // the output parsed below may then be cut short.
    ASSERT_EQ(r.status, 0) << "the probe did not end normally; its diagnostics: " << r.err.substr(0, 2000);
    EXPECT_EQ(r.err, "");
    std::istringstream out(r.out);
    std::string sets_line, stored_line;
    std::getline(out, sets_line);
    std::getline(out, stored_line);
    ASSERT_EQ(sets_line.rfind("sets ", 0), 0u) << r.out;
    // The count follows the five characters of "sets ". A run with few sets would prove little,
    // because the reloads it is meant to collide with might not have happened.
    EXPECT_GT(std::stol(sets_line.substr(5)), 100) << "too few sets to have met a reload";
    const std::string stored = stored_line.substr(std::string("stored ").size());
    // Which of the two images was set last is not fixed, so either is right. What matters is that
    // the probe's own reading is one of them whole, and that a separate process then finds the
    // same value stored.
    EXPECT_TRUE(stored == a.native() || stored == b.native()) << stored_line;
    EXPECT_EQ(get(kBackground, "picture-uri"), quoted("file://" + stored));
}

TEST_F(GSettingsWallpaper, APathThatNamesNoReadableFileChangesNothing) {
    const fs::path before = image("before.png");
    // The link's target is never created, so the link exists but leads nowhere. Together with the
    // folder it covers names that are present and still give no file to read.
    fs::create_symlink(images_ / "gone.png", images_ / "dangling.png");
    fs::create_directories(images_ / "folder.png");
    for (const fs::path& p : {images_ / "missing.png", images_ / "dangling.png", images_ / "folder.png"}) {
        SCOPED_TRACE(p);
        // The known wallpaper is set again in each round, so a bad path that did change the
        // setting cannot spoil the rounds after it.
        ASSERT_EQ(probe({"set", before.native()}), "ok");
        EXPECT_EQ(probe({"set", p.native()}), std::string("error ") + kFileMissing);
        EXPECT_EQ(get(kBackground, "picture-uri"), quoted(uri_of_image("before.png")));
    }
}

TEST_F(GSettingsWallpaper, TheEmptyPathSetsNoWallpaper) {
    ASSERT_EQ(probe({"set", image("before.png").native()}), "ok");
    // The empty path is the one that skips the check for a readable file: it means no wallpaper
    // and is stored as an empty string, not refused with code 2.
    EXPECT_EQ(probe({"set", ""}), "ok");
    EXPECT_EQ(get(kBackground, "picture-uri"), "''");
    EXPECT_EQ(probe({"get"}), "ok ");
}

TEST_F(GSettingsWallpaper, ARelativePathIsStoredAsTheFileItNames) {
    image("here.png");
    // The probe is started inside images_, so "here.png" resolves there. The stored URI must be
    // absolute, since whoever reads the setting later has a different working folder.
    EXPECT_EQ(probe({"set", "here.png"}, env_, nullptr, images_), "ok");
    EXPECT_EQ(get(kBackground, "picture-uri"), quoted(uri_of_image("here.png")));
}

TEST_F(GSettingsWallpaper, ApplyFromAWorkerThread) {
    const fs::path wall = image("worker.png");
    std::string diagnostics;
    // "apply" answers "done" whether or not the set worked, as the second half of this test shows.
    // Only the diagnostics and the stored value tell the two apart.
    EXPECT_EQ(probe({"apply", wall.native()}, env_, &diagnostics), "done");
    EXPECT_EQ(diagnostics, "");
    EXPECT_EQ(get(kBackground, "picture-uri"), quoted(uri_of_image("worker.png")));
    EXPECT_EQ(probe({"current"}), "present " + wall.native());

    EXPECT_EQ(probe({"apply", (images_ / "missing.png").native()}, env_, &diagnostics), "done");
    EXPECT_EQ(diagnostics, std::string("failed to set wallpaper: ") + kFileMissing + "\n");
    EXPECT_EQ(get(kBackground, "picture-uri"), quoted(uri_of_image("worker.png")));
}

TEST_F(GSettingsWallpaper, WithoutTheSchemaEveryCallFailsAndNothingAborts) {
    // GSETTINGS_SCHEMA_DIR only adds a folder to the search; the installed
    // schemas are found through the data folders, which point at an empty
    // folder here.
    const fs::path empty = root_ / "empty";
    fs::create_directories(empty);
    Environment env = env_;
    env["GSETTINGS_SCHEMA_DIR"] = empty.native();
    env["XDG_DATA_DIRS"] = empty.native();
    env["XDG_DATA_HOME"] = empty.native();
    // This confirms that the environment really hides the schema. If it did not, the failures
    // expected below would have nothing to cause them.
    ASSERT_NE(run_child({KELVANE_GSETTINGS_PROGRAM, "list-keys", kBackground}, env, scratch_).status, 0);

    const fs::path wall = image("wall.png");
    EXPECT_EQ(probe({"get"}, env), std::string("error ") + kSchemaMissing);
    EXPECT_EQ(probe({"set", wall.native()}, env), std::string("error ") + kSchemaMissing);
    std::string diagnostics;
    EXPECT_EQ(probe({"current"}, env, &diagnostics), "absent");
    EXPECT_EQ(diagnostics, std::string("failed to get current wallpaper: ") + kSchemaMissing + "\n");
    // Neither SetUp nor this test stores anything through gsettings, so a key file here could only
    // come from the probe's failed set.
    EXPECT_FALSE(fs::exists(root_ / "config/glib-2.0/settings/keyfile"));
}

TEST_F(GSettingsWallpaper, TheMemoryBackendStoresNothingAndSoFails) {
    Environment env = env_;
    env["GSETTINGS_BACKEND"] = "memory";
    const fs::path wall = image("wall.png");
    // A read is refused too, not only a set: what this backend holds ends with the process, so it
    // says nothing about the desktop's wallpaper.
    EXPECT_EQ(probe({"get"}, env), std::string("error ") + kNotStored);
    EXPECT_EQ(probe({"set", wall.native()}, env), std::string("error ") + kNotStored);
    std::string diagnostics;
    EXPECT_EQ(probe({"apply", wall.native()}, env, &diagnostics), "done");
    EXPECT_EQ(diagnostics, std::string("failed to set wallpaper: ") + kNotStored + "\n");
}

// The backend of a real desktop: dconf, whose writes go through its service
// on the session bus and may fail after GSettings took the value.
class DconfWallpaper : public GSettingsWallpaper {
protected:
    void SetUp() override {
        GSettingsWallpaper::SetUp();
        // A failed assertion in the base SetUp returns only from that function. Without this check
        // the code below would go on with a root_ or env_ that was never completed.
        if (HasFatalFailure()) return;
        // With the bus address and the displays gone, and a fresh runtime folder without a bus
        // socket set below, a process started with env_ cannot reach the session bus of the
        // machine. A bus exists only where a test starts one.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}) env_.erase(name);
        env_["GSETTINGS_BACKEND"] = "dconf";
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME"}) {
            const fs::path folder = root_ / name;
            fs::create_directories(folder);
            // The runtime folder has to be accessible to its owner alone.
            fs::permissions(folder, fs::perms::owner_all);
            env_[name] = folder.native();
        }
        // When GLib cannot load the backend that was asked for, it warns on stderr with the
        // backend's name and falls back to another, and the command still succeeds. So the text is
        // searched here, not the status.
        const ChildResult r = run_child({KELVANE_GSETTINGS_PROGRAM, "get", kBackground, "picture-uri"}, env_, scratch_);
        ASSERT_EQ(r.err.find("dconf"), std::string::npos)
            << "the dconf backend is not installed (dconf-gsettings-backend, see scripts/install-deps.sh): " << r.err;
    }

    // The probe inside a session bus of its own, which starts the dconf
    // service on demand.
    std::string probe_on_bus(const std::vector<std::string>& args) {
        // dbus-run-session ends with the status of the command it ran, so the check below still
        // concerns the probe. The diagnostics are not required to be empty, because the bus writes
        // to the same stream.
        std::vector<std::string> argv = {"dbus-run-session", "--", KELVANE_WALLPAPER_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        const ChildResult r = run_child(argv, env_, scratch_);
        EXPECT_EQ(r.status, 0) << r.err;
        return without_line_feed(r.out);
    }
};

TEST_F(DconfWallpaper, WithoutASessionBusASetFailsAndStoresNothing) {
    // Reading works without a bus, since dconf reads its database directly and needs its service
    // only to write. Nothing has been stored yet, so this is the schema's default.
    const std::string before = get(kBackground, "picture-uri");
    std::string diagnostics;  // dconf's own warning lands here too
    EXPECT_EQ(probe({"set", image("wall.png").native()}, env_, &diagnostics), std::string("error ") + kStoreFailed);
    EXPECT_EQ(get(kBackground, "picture-uri"), before);
    // The default value, as a path.
    ASSERT_EQ(before.rfind("'file://", 0), 0u) << before;
    EXPECT_EQ(probe({"get"}), "ok " + before.substr(8, before.size() - 9));
}

TEST_F(DconfWallpaper, ThroughItsServiceASetIsStored) {
    const fs::path wall = image("wall one.png");
    EXPECT_EQ(probe_on_bus({"set", wall.native()}), "ok");
    // The bus and its service belonged to the previous command. That the value is read here,
    // outside them, shows that it was written to the database and not just held by the service.
    EXPECT_EQ(get(kBackground, "picture-uri"), quoted(uri_of_image("wall%20one.png")));
    EXPECT_EQ(probe({"get"}), "ok " + wall.native());
}

}  // namespace

namespace {

TEST_F(GSettingsWallpaper, RotationSetsTheListInOrderAndRestoresTheStartupWallpaper) {
    const fs::path start = image("start.png");
    set(kBackground, "picture-uri", "file://" + start.native());
    const fs::path a = image("a.png"), b = image("b.jpg"), c = image("c.webp");

    std::string diagnostics;
    const std::string out = probe({"rotate", a.native(), b.native(), c.native()}, env_, &diagnostics);
    // Nothing failed; the probe ends the task by withdrawing the state.
    EXPECT_EQ(diagnostics, "rotation stopped: shared state is not registered\n");

    // One line per set: what was set, what the setting then held, and when.
    std::vector<std::string> lines;
    std::vector<long> times;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // The search runs from the end, so only the last " | at " counts as the separator. It is
        // six characters long, and the number after it is the time.
        const auto at = line.rfind(" | at ");
        ASSERT_NE(at, std::string::npos) << line;
        times.push_back(std::stol(line.substr(at + 6)));
        lines.push_back(line.substr(0, at));
    }
    // The fourth line is the start-up wallpaper going back once the list is finished. Comparing
    // the set path with the stored one on each line shows that a set had taken effect before the
    // next began.
    const std::vector<std::string> want = {
        "set " + a.native() + " | stored " + a.native(),
        "set " + b.native() + " | stored " + b.native(),
        "set " + c.native() + " | stored " + c.native(),
        "set " + start.native() + " | stored " + start.native(),
    };
    EXPECT_EQ(lines, want);
    // Interval 1: the three sets lie about a second apart.
    ASSERT_EQ(times.size(), 4u);
    // The bound lies slightly under a full second to allow for jitter between a set and its time
    // stamp. The step back to the start-up wallpaper has no bound.
    EXPECT_GE(times[1] - times[0], 950);
    EXPECT_GE(times[2] - times[1], 950);
    EXPECT_EQ(get(kBackground, "picture-uri"), quoted("file://" + start.native()));
}

}  // namespace

namespace {

// The rotation as a GNOME session runs it: dconf through its service on a
// session bus of the probe's own.
TEST_F(DconfWallpaper, RotationSetsTheListInOrderAndRestoresTheStartupWallpaper) {
    const fs::path start = image("start.png");
    const fs::path a = image("a.png"), b = image("b.jpg");
    // The start-up wallpaper is set on the same bus, in the same command;
    // the probe's diagnostics go to a file of their own, apart from the bus's.
    const fs::path probe_err = scratch_ / "probe.err";
    // "&&" keeps the probe from running if the start-up wallpaper could not be set, and exec makes
    // the probe's status that of the shell. The redirection covers the probe alone. The paths
    // stand unquoted in the script, which works because root_ was checked in SetUp and the file
    // names hold no space or shell character.
    const std::string script = std::string(KELVANE_GSETTINGS_PROGRAM) + " set " + kBackground + " picture-uri " +
                               quoted("file://" + start.native()) + " && exec " + KELVANE_WALLPAPER_PROBE +
                               " rotate " + a.native() + " " + b.native() + " 2>" + probe_err.native();
    const ChildResult r = run_child({"dbus-run-session", "--", "sh", "-c", script}, env_, scratch_);
    ASSERT_EQ(r.status, 0) << r.err << read_file(probe_err);
    EXPECT_EQ(read_file(probe_err), "rotation stopped: shared state is not registered\n");
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    // The times are dropped, as this test checks only order and content. A line without " | at "
    // is kept whole, and so shows up in the comparison below.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.rfind(" | at ")));
    const std::vector<std::string> want = {
        "set " + a.native() + " | stored " + a.native(),
        "set " + b.native() + " | stored " + b.native(),
        "set " + start.native() + " | stored " + start.native(),
    };
    EXPECT_EQ(lines, want);
}

}  // namespace
