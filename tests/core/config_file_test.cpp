/*
 * Checks how the settings file is located, examined, read, replaced and cleaned up after, mostly
 * in temporary folders on the real disk. File operations go through a FileLayer, a set of
 * replaceable functions: a test takes the system layer, swaps or wraps single steps to record them
 * or make them fail, and puts the result in place with a ScopedFileLayer until the block ends. The
 * writer is held to a temporary file renamed over the old one, with overwriting in place as the
 * fallback when the folder refuses new files. The tests fix the order of steps and what each
 * failure leaves behind.
 */
#include "app/core/config_file.hpp"

#include "app/core/app_config.hpp"

#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// ------------------------------------------------------------ settings path --

TEST(ConfigFilePath, JoinsTheExecutablesFolderWithTheFileName) {
    struct Row {
        const char* exe;
        std::optional<const char*> expected;  // nothing: no parent folder
    };
    // The last component is dropped and config.json joined to what remains. A trailing separator
    // does not add a component: /opt/kelvane/bin/ gives /opt/kelvane/config.json. A bare name, a
    // root and an empty text have no parent folder, so they expect the error.
    const Row rows[] = {
#ifdef _WIN32
        {"C:\\Program Files\\Kelvane\\kelvane.exe", "C:\\Program Files\\Kelvane\\config.json"},
        {"C:\\kelvane.exe", "C:\\config.json"},
        {"C:\\Kelvane\\bin\\", "C:\\Kelvane\\config.json"},
        // The folder keeps its own separators; the join is one backslash.
        {"C:/Kelvane/kelvane.exe", "C:/Kelvane\\config.json"},
        {"Z:\\opt\\kel vane\\\xE5\xA3\x81\xE7\xB4\x99\\kelvane.exe",
         "Z:\\opt\\kel vane\\\xE5\xA3\x81\xE7\xB4\x99\\config.json"},
        {"\\\\server\\share\\kelvane.exe", "\\\\server\\share\\config.json"},
        {"\\\\?\\C:\\Kelvane\\kelvane.exe", "\\\\?\\C:\\Kelvane\\config.json"},
        {"C:\\", std::nullopt},
        {"kelvane.exe", std::nullopt},
#else
        {"/opt/kelvane/kelvane", "/opt/kelvane/config.json"},
        {"/kelvane", "/config.json"},
        {"/opt/kelvane/bin/", "/opt/kelvane/config.json"},
        {"/opt/kel vane/\xE5\xA3\x81\xE7\xB4\x99/kelvane", "/opt/kel vane/\xE5\xA3\x81\xE7\xB4\x99/config.json"},
        {"/", std::nullopt},
        {"kelvane", std::nullopt},
#endif
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exe);
        // Only the answer about the executable is replaced; everything else stays the system's.
        // The lambda holds row by reference, and the scoped layer ends with this pass of the loop,
        // before row does.
        FileLayer layer = system_file_layer();
        layer.executable_path = [&row]() -> Expected<fs::path, std::string> { return utf8_path(row.exe); };
        ScopedFileLayer scoped(std::move(layer));
        auto path = config_file_path();
        if (row.expected) {
            ASSERT_TRUE(path.has_value()) << path.error().to_string();
            // Compares the native spelling, not the paths: on Windows path equality treats the
            // slash and the backslash alike, so a wrong separator would go unnoticed.
            EXPECT_EQ(path->native(), utf8_path(*row.expected).native());
        } else {
            ASSERT_FALSE(path.has_value()) << *path;
            EXPECT_EQ(path.error().kind, ConfigPathError::Kind::no_parent_folder);
            EXPECT_EQ(path.error().to_string(), "failed to get exe dir");
        }
    }
}

TEST(ConfigFilePath, CarriesTheSystemErrorWhenThereIsNoExecutablePath) {
    FileLayer layer = system_file_layer();
    layer.executable_path = []() -> Expected<fs::path, std::string> {
        return unexpected(std::string("No such file or directory (os error 2)"));
    };
    ScopedFileLayer scoped(std::move(layer));
    auto path = config_file_path();
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().kind, ConfigPathError::Kind::no_executable_path);
    // The layer's message is kept word for word in system_error and is also the whole printed
    // text, whereas the case without a parent folder prints fixed words of its own.
    EXPECT_EQ(path.error().system_error, "No such file or directory (os error 2)");
    EXPECT_EQ(path.error().to_string(), "No such file or directory (os error 2)");
}

TEST(ConfigFilePath, RealLayerUsesTheRunningExecutablesFolder) {
    auto path = config_file_path();
    ASSERT_TRUE(path.has_value()) << path.error().to_string();
#ifdef _WIN32
    // The module's own path, as Windows reports it (a Z: path under Wine).
    std::wstring module(32768, L'\0');
    // The buffer of 32768 characters leaves room for a long path; the call returns the number of
    // characters written, without the terminator, and the outer resize cuts the buffer to that.
    module.resize(GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size())));
    const fs::path exe(module);
    EXPECT_EQ(exe.filename(), fs::path(L"config_file_test.exe"));
    EXPECT_EQ(path->native(), exe.parent_path().native() + L"\\config.json");
#else
    EXPECT_EQ(*path, fs::read_symlink("/proc/self/exe").parent_path() / "config.json");
#endif
}

// -------------------------------------------------------------- existence --

TEST(ConfigFileExists, OnlyAMissingFileCountsAsMissing) {
    TempFolder dir;
    write_bytes(dir / "config.json", "{}");
    fs::create_directory(dir / "folder");
    EXPECT_EQ(*config_file_exists(dir / "config.json"), true);
    // A folder under that name counts as existing: the question is whether something is there, and
    // the later read reports what is wrong with it.
    EXPECT_EQ(*config_file_exists(dir / "folder"), true);
    EXPECT_EQ(*config_file_exists(dir / "absent.json"), false);

    auto through_file = config_file_exists(dir / "config.json" / "x");
#ifdef _WIN32
    // Windows answers a path through a file as one through a missing folder
    // (ERROR_PATH_NOT_FOUND): there is nothing there.
    ASSERT_TRUE(through_file.has_value()) << through_file.error();
    EXPECT_FALSE(*through_file);
#else
    // A path through a file is not a missing file: it cannot be examined.
    ASSERT_FALSE(through_file.has_value());
    // Had this been answered as missing, a caller would carry on with defaults although something
    // is in the way of the path.
    EXPECT_EQ(through_file.error(), through_a_file_error().text);
#endif

    FileLayer layer = system_file_layer();
    layer.examine_path = [](const fs::path&) -> Expected<FileInfo, FileError> {
        return unexpected(access_denied_error().error());
    };
    ScopedFileLayer scoped(std::move(layer));
    // The file is really there, so an answer of false would mean that the refusal was taken for a
    // missing file, and true that it was ignored.
    auto refused = config_file_exists(dir / "config.json");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), access_denied_error().text);
}

#ifndef _WIN32
TEST(ConfigFileExists, AFolderThatCannotBeSearchedIsAnError) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer test covers this";
    TempFolder dir;
    fs::create_directory(dir / "locked");
    write_bytes(dir / "locked" / "config.json", "{}");
    ::chmod((dir / "locked").c_str(), 0600);
    // The folder's mode 0600 lacks the search bit, so the lookup of a name inside it fails with
    // error 13 even though the file exists.
    auto exists = config_file_exists(dir / "locked" / "config.json");
    ASSERT_FALSE(exists.has_value());
    EXPECT_EQ(exists.error(), "Permission denied (os error 13)");
}
#endif

// ---------------------------------------------------------------- reading --

TEST(ReadConfigFile, GivesUtf8TextOrTheErrorsOwnText) {
    enum class Setup { file, folder, nothing };
    struct Row {
        const char* name;
        Setup setup;
        std::string content;
        std::optional<std::string> error;
    };
    // The bad rows break UTF-8 in different ways: bytes of another encoding, C0 AF as a needlessly
    // long form of the solidus, E6 9C without its third byte, and ED A0 80 for the surrogate D800.
    // They share one message, which does not say where the bad byte is.
    const Row rows[] = {
        {"ascii", Setup::file, "{\"interval\": 30}", std::nullopt},
        {"non-ASCII UTF-8", Setup::file, "{\"startDt\": \"\xE6\x9C\x9D\"}", std::nullopt},
        {"empty", Setup::file, "", std::nullopt},
        {"byte-order mark is valid UTF-8", Setup::file, "\xEF\xBB\xBF{}", std::nullopt},
        {"Shift_JIS", Setup::file, "{\"startDt\": \"\x93\xFA\x96\x7B\"}", std::string(kNotUtf8Text)},
        {"Latin-1", Setup::file, "{\"weekly\": [\"m\xE9\"]}", std::string(kNotUtf8Text)},
        {"overlong encoding", Setup::file, "\xC0\xAF", std::string(kNotUtf8Text)},
        {"truncated sequence at the end", Setup::file, "{}\xE6\x9C", std::string(kNotUtf8Text)},
        {"encoded surrogate", Setup::file, "\xED\xA0\x80", std::string(kNotUtf8Text)},
        // Bytes as they are: no line-feed translation, and a Ctrl-Z (which
        // ends a text-mode read on Windows) is an ordinary byte.
        {"carriage returns and Ctrl-Z", Setup::file, "{\r\n\"startDt\": \"\x1A\"\r\n}\n\x1A ", std::nullopt},
        {"folder", Setup::folder, "", is_a_folder_error().text},
        {"missing", Setup::nothing, "", not_found_error().text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        const fs::path path = dir / "config.json";
        if (row.setup == Setup::file) write_bytes(path, row.content);
        if (row.setup == Setup::folder) fs::create_directory(path);
        auto text = read_config_file(path);
        if (row.error) {
            ASSERT_FALSE(text.has_value());
            EXPECT_EQ(text.error(), *row.error);
        } else {
            ASSERT_TRUE(text.has_value()) << text.error();
            // Byte for byte, so a byte-order mark stays in the text; it is the record parser that
            // refuses it, as reading takes no view on content beyond the encoding.
            EXPECT_EQ(*text, row.content);
        }
    }
}

TEST(ReadConfigFile, PassesOnTheLayersReadError) {
    TempFolder dir;
    write_bytes(dir / "config.json", "{}");
    FileLayer layer = system_file_layer();
    // The file on disk is readable, so the error can only come from the layer, and it must reach
    // the caller with its text unchanged.
    layer.read_whole_file = [](const fs::path&) -> Expected<std::string, FileError> {
        return unexpected(io_error().error());
    };
    ScopedFileLayer scoped(std::move(layer));
    auto text = read_config_file(dir / "config.json");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), io_error().text);
}

#ifndef _WIN32
TEST(ReadConfigFile, AFileWithoutReadPermissionIsAnError) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer test covers this";
    TempFolder dir;
    write_bytes(dir / "config.json", "{}");
    ::chmod((dir / "config.json").c_str(), 0200);
    // Mode 0200 allows writing but not reading, so opening the file to read it is refused.
    auto text = read_config_file(dir / "config.json");
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "Permission denied (os error 13)");
}

// ---------------------------------------------------------------- writing --

#endif

// At 85 bytes this is longer than kNew with its 20, and several tests need that: a file
// overwritten in place without being shortened would keep the last 65 bytes of the old text.
constexpr std::string_view kOld =
    "{\n  \"interval\": 30,\n  \"fileTargets\": [\n    \"/home/u/a.png\",\n    \"/home/u/b.png\"\n  ]\n}";
constexpr std::string_view kNew = "{\n  \"interval\": 90\n}";

#ifndef _WIN32
// The umask belongs to the whole process, so it has to be put back even when an ASSERT leaves the
// test early; the destructor does that.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskScope() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(WriteConfigFile, ANewFileGetsTheUsualPermissions) {
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        TempFolder dir;
        UmaskScope umask_scope(mask);
        ASSERT_TRUE(write_config_file(dir / "config.json", kNew).has_value());
        EXPECT_EQ(read_bytes(dir / "config.json"), kNew);
        // Creation asks for 0666 and the umask takes bits away: under 027 that leaves 0640, under
        // 077 it leaves 0600.
        EXPECT_EQ(mode_of(dir / "config.json"), 0666u & ~static_cast<unsigned>(mask));
        EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
    }
}

TEST(WriteConfigFile, ReplacingKeepsThePermissionBits) {
    UmaskScope umask_scope(022);
    // Under the umask 022 a file created anew would come out as 0644, which is none of these
    // modes, so a match means the bits were carried over.
    for (unsigned mode : {0640u, 0600u, 0604u, 0664u, 0666u}) {
        for (std::string_view before : {kOld, std::string_view("{}")}) {
            SCOPED_TRACE(testing::Message() << std::oct << mode << " from " << before.size() << " bytes");
            TempFolder dir;
            const fs::path path = dir / "config.json";
            write_bytes(path, before);
            ::chmod(path.c_str(), mode);
            const ino_t old_inode = stat_of(path).st_ino;
            ASSERT_TRUE(write_config_file(path, kNew).has_value());
            EXPECT_EQ(read_bytes(path), kNew);
            EXPECT_EQ(mode_of(path), mode);
            // Replaced by rename, not rewritten in place.
            EXPECT_NE(stat_of(path).st_ino, old_inode);
            EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
        }
    }
}

// Asks the open handle, not a path, so it can examine the temporary file in the middle of a write,
// before the rename gives it its final name. A failed fstat marks the test as failed, and the
// zeroed struct then yields 0.
unsigned mode_of_handle(FileHandle file) {
    struct stat st {};
    if (::fstat(static_cast<int>(file), &st) != 0) ADD_FAILURE() << "fstat: " << errno;
    return st.st_mode & 07777;
}

// Permission bits as they are usually written, so that a failure reads well.
std::string octal(std::optional<unsigned> mode) {
    if (!mode) return "none";
    std::ostringstream out;
    // Puts one zero before the octal digits, so 0640 prints as "0640" and 0 as "00"; the
    // comparison of excess bits with "00" relies on that.
    out << '0' << std::oct << *mode;
    return out.str();
}

// The temporary file holds the text before the rename makes it the file, so
// it is never open to more readers than the file: its bits are the file's
// (or tighter) from its creation, and exactly the file's at its first byte,
// whatever the umask.
TEST(WriteConfigFile, TheTemporaryFileHasTheFilesBitsBeforeItsFirstByte) {
    struct Row {
        std::optional<unsigned> existing;  // nothing: there is no file yet
        mode_t umask;
        unsigned expected;
    };
    // Without a file, the expected mode is what the umask leaves of 0666. With one, it is the
    // file's own even where the umask is stricter: 0644 under 077 may be created as 0600, but must
    // be 0644 when the text arrives.
    const Row rows[] = {
        {0600u, 022, 0600u}, {0640u, 027, 0640u}, {0604u, 022, 0604u}, {0666u, 022, 0666u},
        {0644u, 077, 0644u}, {0660u, 0, 0660u},   {0400u, 022, 0400u}, {std::nullopt, 022, 0644u},
        {std::nullopt, 077, 0600u},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::oct << (row.existing ? *row.existing : 0u) << " under " << row.umask);
        TempFolder dir;
        const fs::path path = dir / "config.json";
        if (row.existing) {
            write_bytes(path, kOld);
            ::chmod(path.c_str(), *row.existing);
        }
        UmaskScope umask_scope(row.umask);
        std::optional<unsigned> at_creation;
        std::optional<unsigned> at_first_write;
        FileLayer layer = system_file_layer();
        // The capture takes a copy of the layer's function before the assignment replaces it;
        // without the copy, the wrapper would call itself without end. The same pattern wraps
        // steps in the tests below.
        layer.create_new_file = [&, inner = layer.create_new_file](const fs::path& p, std::uint32_t mode) {
            auto h = inner(p, mode);
            if (h) at_creation = mode_of_handle(*h);
            return h;
        };
        layer.write_all = [&, inner = layer.write_all](FileHandle h, std::string_view data) {
            if (!at_first_write) at_first_write = mode_of_handle(h);
            return inner(h, data);
        };
        ScopedFileLayer scoped(std::move(layer));
        ASSERT_TRUE(write_config_file(path, kNew).has_value());
        ASSERT_TRUE(at_creation.has_value());
        // No bit beyond the file's own, from the start.
        EXPECT_EQ(octal(*at_creation & ~row.expected), "00") << octal(at_creation);
        EXPECT_EQ(octal(at_first_write), octal(row.expected));
        EXPECT_EQ(octal(mode_of(path)), octal(row.expected));
        EXPECT_EQ(read_bytes(path), kNew);
    }
}
#endif

// The text as given, byte for byte, in a file that replaced the old one.
TEST(WriteConfigFile, ReplacesTheFileWithTheBytesGiven) {
    // One text holds a carriage return and a Ctrl-Z, one is empty, and one equals the old content;
    // that last one has to replace the file too.
    const std::string_view texts[] = {kNew, "{\r\n}\x1A{\n", "", kOld};
    for (std::string_view text : texts) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        TempFolder dir;
        const fs::path path = dir / "config.json";
        write_bytes(path, kOld);
        const FileIdentity before = identity_of(path);
        ASSERT_TRUE(write_config_file(path, text).has_value());
        EXPECT_EQ(read_bytes(path), text);
        // A changed identity shows that another file took the name, where a rewrite in place would
        // have kept it.
        EXPECT_NE(identity_of(path), before);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
    }
}

TEST(WriteConfigFile, SyncsTheNewFileBeforeTheRenameAndTheFolderAfter) {
    TempFolder dir;
    const fs::path path = dir / "config.json";
    write_bytes(path, kOld);
#ifndef _WIN32
    ::chmod(path.c_str(), 0640);
#endif

    // The wrappers add one entry per layer call, so comparing the list checks the order and also
    // that no step is missing or done twice.
    std::vector<std::string> calls;
    fs::path temp;
    FileLayer layer = system_file_layer();
    layer.create_new_file = [&, inner = layer.create_new_file](const fs::path& p, std::uint32_t mode) {
        calls.push_back("create");
        // The name is made up by the writer, so it is caught here for the checks on the rename and
        // on the form of the name.
        temp = p;
        return inner(p, mode);
    };
    layer.write_all = [&, inner = layer.write_all](FileHandle h, std::string_view data) {
        calls.push_back("write " + std::string(data));
        return inner(h, data);
    };
    layer.set_permissions = [&, inner = layer.set_permissions](FileHandle h, std::uint32_t mode) {
        // The mode goes into the log as a decimal number, 416 for 0640, and the expected entry is
        // built the same way.
        calls.push_back("chmod " + std::to_string(mode));
        return inner(h, mode);
    };
    layer.sync_file = [&, inner = layer.sync_file](FileHandle h) {
        calls.push_back("sync");
        return inner(h);
    };
    layer.close_file = [&, inner = layer.close_file](FileHandle h) {
        calls.push_back("close");
        return inner(h);
    };
    layer.rename_replace = [&, inner = layer.rename_replace](const fs::path& from, const fs::path& to) {
        calls.push_back(from == temp && to == path ? "rename temp over config.json" : "rename elsewhere");
        return inner(from, to);
    };
    layer.sync_folder = [&, inner = layer.sync_folder](const fs::path& folder) {
        calls.push_back(folder == dir.path() ? "sync folder" : "sync other folder");
        inner(folder);
    };
    ScopedFileLayer scoped(std::move(layer));

    ASSERT_TRUE(write_config_file(path, kNew).has_value());
    std::vector<std::string> expected = {"create"};
#ifndef _WIN32
    // The file's bits before its first byte; Windows has none to carry over.
    expected.push_back("chmod " + std::to_string(0640));
#endif
    // The data must be on the disk before the name points to it, else a crash could leave
    // config.json naming a file without its text. The folder is synced last, because the rename
    // itself is a change to the folder.
    expected.insert(expected.end(),
                    {"write " + std::string(kNew), "sync", "close", "rename temp over config.json", "sync folder"});
    EXPECT_EQ(calls, expected);
    // The temporary file sits beside the target, as a rename cannot move a file to another file
    // system.
    EXPECT_EQ(temp.parent_path(), dir.path());
    const std::string name = text_of(temp.filename());
    // rfind with start 0 can match only at the beginning, so this asks whether the name starts
    // with the prefix; together with the ending .tmp it is the form that the clean-up of leftovers
    // looks for.
    EXPECT_EQ(name.rfind(".config.json.", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp") << name;
}

TEST(WriteConfigFile, TriesAnotherTemporaryNameWhenOneIsTaken) {
    TempFolder dir;
    int attempts = 0;
    FileLayer layer = system_file_layer();
    layer.create_new_file = [&, inner = layer.create_new_file](const fs::path& p,
                                                                std::uint32_t mode) -> Expected<FileHandle, FileError> {
        // Fails the first two calls as if the name were taken and lets the third through, hence
        // the count of 3 below.
        if (++attempts < 3) return unexpected(file_exists_error().error());
        return inner(p, mode);
    };
    ScopedFileLayer scoped(std::move(layer));
    ASSERT_TRUE(write_config_file(dir / "config.json", kNew).has_value());
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(read_bytes(dir / "config.json"), kNew);
}

// Wine cannot make symbolic links (the call reports success and makes
// nothing), so the link cases run on POSIX only.
#ifndef _WIN32
TEST(WriteConfigFile, WritesThroughSymbolicLinks) {
    struct Row {
        const char* name;
        // Links to make, name in the folder -> target text ("@" stands for
        // the folder's absolute path).
        std::vector<std::pair<std::string, std::string>> links;
        bool target_exists;
    };
    // A relative target counts from the folder the link is in: store/hop.json pointing to
    // real.json means store/real.json, not a real.json beside config.json.
    const Row rows[] = {
        {"relative target", {{"config.json", "store/real.json"}}, true},
        {"chain of relative and absolute", {{"config.json", "hop.json"}, {"hop.json", "@/store/real.json"}}, true},
        {"relative to the link's own folder", {{"config.json", "store/hop.json"}, {"store/hop.json", "real.json"}},
         true},
        {"dangling link creates the target", {{"config.json", "store/real.json"}}, false},
    };
    UmaskScope umask_scope(022);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        fs::create_directory(dir / "store");
        const fs::path real = dir / "store" / "real.json";
        if (row.target_exists) {
            write_bytes(real, kOld);
            ::chmod(real.c_str(), 0640);
        }
        for (const auto& [name, target] : row.links) {
            std::string t = target;
            // Turns a leading @ into the folder's absolute path: @/store/real.json becomes that
            // path followed by /store/real.json. The folder's name is not known until the test
            // runs, so the table cannot hold it.
            if (t[0] == '@') t = dir.path().string() + t.substr(1);
            fs::create_symlink(t, dir / name);
        }

        ASSERT_TRUE(write_config_file(dir / "config.json", kNew).has_value());
        EXPECT_EQ(read_bytes(real), kNew);
        // An existing target keeps its 0640, while one made through a dangling link gets 0666 less
        // the umask 022, which is 0644.
        EXPECT_EQ(mode_of(real), row.target_exists ? 0640u : 0644u);
        for (const auto& [name, target] : row.links) {
            SCOPED_TRACE(name);
            // A rename onto config.json itself would put a regular file where the link was, so
            // every link is checked to be one still.
            EXPECT_TRUE(S_ISLNK(lstat_of(dir / name).st_mode));
        }
        // Only the first link is compared, with the text from the table, so that entry has to be
        // config.json and must not start its target with @.
        EXPECT_EQ(fs::read_symlink(dir / "config.json").string(), row.links[0].second);
        // Nothing left over in either folder.
        for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << entry.path();
        }
    }
}

TEST(WriteConfigFile, ALinkLoopIsRefused) {
    TempFolder dir;
    // Each link names the other, so following them never reaches a file; the refusal carries the
    // text of error 40, ELOOP on Linux.
    fs::create_symlink("other.json", dir / "config.json");
    fs::create_symlink("config.json", dir / "other.json");
    auto written = write_config_file(dir / "config.json", kNew);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"config.json", "other.json"}));
}

// Everything under a folder, links not followed, with each entry's kind
// (and a device's number), to see that nothing was added, replaced or
// removed.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const struct stat st = lstat_of(entry.path());
        // A regular file's content is part of its entry, so a changed file shows up as well as a
        // new one. Nothing else is opened: reading a FIFO without a writer would block the test.
        std::string kind = S_ISREG(st.st_mode) ? "file " + read_bytes(entry.path())
                           : S_ISDIR(st.st_mode) ? "folder"
                           : S_ISLNK(st.st_mode) ? "link to " + fs::read_symlink(entry.path()).string()
                           : S_ISFIFO(st.st_mode) ? "fifo"
                           : S_ISCHR(st.st_mode) ? "character device " + std::to_string(st.st_rdev)
                                                  : "other";
        tree[entry.path().lexically_relative(folder).string()] = kind;
    }
    return tree;
}

// A pipe or a device is no settings file, whether config.json is one or
// links to one: the writer refuses it and changes nothing. The machine's own
// /dev/null is among them; the layer refuses every change outside the test's
// folder, so a writer that tried to replace it fails here without harm.
TEST(WriteConfigFile, WritesOnlyToARegularFile) {
    enum class Made { fifo, device, folder, nothing };
    struct Row {
        const char* name;
        Made made;  // what store/target is
        std::vector<std::pair<std::string, std::string>> links;
        std::string error;
    };
    const std::string not_regular = "not a regular file";
    // A row without links makes config.json itself a FIFO. The others place the object behind one
    // link or two, so the kind must be checked at the end of the chain and not on the first link.
    // A folder keeps its own message.
    const Row rows[] = {
        {"config.json is a FIFO", Made::nothing, {}, not_regular},
        {"link to a FIFO", Made::fifo, {{"config.json", "store/target"}}, not_regular},
        {"chain of links to a FIFO", Made::fifo, {{"config.json", "hop"}, {"hop", "store/target"}}, not_regular},
        {"link to a device of its own", Made::device, {{"config.json", "store/target"}}, not_regular},
        {"link to /dev/null", Made::nothing, {{"config.json", "/dev/null"}}, not_regular},
        {"chain of links to /dev/null", Made::nothing, {{"config.json", "hop"}, {"hop", "/dev/null"}}, not_regular},
        {"link to a folder", Made::folder, {{"config.json", "store/target"}}, is_a_folder_error().text},
    };
    const struct stat null_before = stat_of("/dev/null");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        fs::create_directory(dir / "store");
        const fs::path target = dir / "store" / "target";
        if (row.made == Made::fifo) {
            ASSERT_EQ(::mkfifo(target.c_str(), 0644), 0);
        }
        if (row.made == Made::folder) fs::create_directory(target);
        if (row.made == Made::device) {
            // The null device's own numbers, on a node that is the test's.
            if (::mknod(target.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
                // For root the call has to work, so a failure there is a real one; any other user
                // skips the row.
                ASSERT_FALSE(running_as_root()) << "mknod: " << errno;
                continue;  // only root may make a device node
            }
        }
        if (row.links.empty()) {
            ASSERT_EQ(::mkfifo((dir / "config.json").c_str(), 0644), 0);
        }
        for (const auto& [name, to] : row.links) fs::create_symlink(to, dir / name);
        const auto before = tree_of(dir.path());

        std::vector<std::string> outside;
        FileLayer layer = system_file_layer();
        // From here on, changes outside the test's folder are refused and noted in outside, which
        // must end up empty: the writer is not even to try.
        confine_changes(layer, dir.path(), outside);
        ScopedFileLayer scoped(std::move(layer));
        auto written = write_config_file(dir / "config.json", kNew);
        EXPECT_EQ(written ? "written" : written.error(), row.error);
        EXPECT_EQ(tree_of(dir.path()), before);
        EXPECT_TRUE(outside.empty()) << testing::PrintToString(outside);
        const struct stat null_after = stat_of("/dev/null");
        EXPECT_TRUE(S_ISCHR(null_after.st_mode));
        EXPECT_EQ(null_after.st_rdev, null_before.st_rdev);
        EXPECT_EQ(null_after.st_ino, null_before.st_ino);
    }
}
#endif

TEST(WriteConfigFile, AFolderNamedConfigJsonIsNotReplaced) {
    TempFolder dir;
    fs::create_directory(dir / "config.json");
    // A file inside lets the last check show that the folder was left with its content, not
    // replaced by an empty one.
    write_bytes(dir / "config.json" / "inside", "x");
    auto written = write_config_file(dir / "config.json", kNew);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), is_a_folder_error().text);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
    EXPECT_EQ(read_bytes(dir / "config.json" / "inside"), "x");
}

TEST(WriteConfigFile, AReadOnlyFileIsRefused) {
#ifndef _WIN32
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer test covers this";
#endif
    TempFolder dir;
    const fs::path path = dir / "config.json";
    write_bytes(path, kOld);
    make_read_only(path);
    auto written = write_config_file(path, kNew);
    ASSERT_FALSE(written.has_value());
    // A rename needs write permission on the folder, not on the file, so on POSIX the replacement
    // would succeed despite the file's read-only mode; the refusal has to come from a check of the
    // file itself.
    EXPECT_EQ(written.error(), access_denied_error().text);
    // Neither the text nor the read-only mark may have changed: the writer must not lift the
    // protection to get its text in.
    EXPECT_EQ(read_bytes(path), kOld);
#ifdef _WIN32
    EXPECT_NE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
#else
    EXPECT_EQ(mode_of(path), 0444u);
#endif
    EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
}

#ifdef _WIN32
// Another program that has the file open without letting others delete or
// replace it (an editor, a backup tool) makes the replacing rename fail:
// the error is reported and the file keeps its content.
TEST(WriteConfigFile, AFileHeldOpenByAnotherProgramKeepsItsContent) {
    // None of these modes includes FILE_SHARE_DELETE, and Windows needs it from every open handle
    // before the file can be deleted or replaced.
    for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
        SCOPED_TRACE(share);
        TempFolder dir;
        const fs::path path = dir / "config.json";
        write_bytes(path, kOld);
        const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        auto written = write_config_file(path, kNew);
        // Closed before the first check, for a failing ASSERT returns at once and would leave the
        // handle open, and with share mode 0 the file could not be opened to compare its content.
        CloseHandle(held);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), access_denied_error().text);
        EXPECT_EQ(read_bytes(path), kOld);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
    }
}
#endif

TEST(WriteConfigFile, AFileTheLayerSaysIsNotWritableIsRefused) {
    TempFolder dir;
    const fs::path path = dir / "config.json";
    write_bytes(path, kOld);
    ChangeCounter changes;
    FileLayer layer = system_file_layer();
    layer.check_writable = [](const fs::path&) -> Expected<void, FileError> {
        return unexpected(access_denied_error().error());
    };
    count_changes(layer, changes);
    ScopedFileLayer scoped(std::move(layer));
    auto written = write_config_file(path, kNew);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), access_denied_error().text);
    EXPECT_EQ(read_bytes(path), kOld);
    EXPECT_EQ(changes.total(), 0);
}

// The folder refuses new files: the file itself is overwritten in place.
TEST(WriteConfigFile, ReadOnlyFolderWithAWritableFileIsWrittenInPlace) {
    struct Row {
        const char* name;
        SystemError refusal;  // what the temporary file's creation fails with
        std::string_view before;
        std::string_view after;
    };
    // The different refusals lead to the same fallback. Text lengths go both ways and stay equal
    // once, since shortening is a step of its own in place; the empty text is the extreme case of
    // it.
    const Row rows[] = {
        {"access denied, shorter text", access_denied_error(), kOld, kNew},
        {"read-only volume, longer text", read_only_volume_error(), kNew, kOld},
#ifndef _WIN32
        {"EPERM, same length", not_permitted_error(), "{\"interval\": 1}", "{\"interval\": 2}"},
#endif
        {"access denied, empty text", access_denied_error(), kOld, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        const fs::path path = dir / "config.json";
        write_bytes(path, row.before);
#ifndef _WIN32
        ::chmod(path.c_str(), 0640);
#endif
        const FileIdentity identity = identity_of(path);
        FileLayer layer = system_file_layer();
        layer.create_new_file = [&row](const fs::path&, std::uint32_t) -> Expected<FileHandle, FileError> {
            return unexpected(row.refusal.error());
        };
        ScopedFileLayer scoped(std::move(layer));
        auto written = write_config_file(path, row.after);
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(read_bytes(path), row.after);
        // The reverse of the replacement tests: the identity must stay, since no other file could
        // be put in place.
        EXPECT_EQ(identity_of(path), identity);
#ifndef _WIN32
        EXPECT_EQ(mode_of(path), 0640u);
#endif
    }
}

#ifndef _WIN32
TEST(WriteConfigFile, RealReadOnlyFolderWithAWritableFileIsWrittenInPlace) {
    if (running_as_root()) GTEST_SKIP() << "permission bits do not bind root; the layer test covers this";
    TempFolder dir;
    const fs::path path = dir / "config.json";
    write_bytes(path, kOld);
    const ino_t inode = stat_of(path).st_ino;
    ::chmod(dir.path().c_str(), 0555);
    // The folder gets its write bit back right after the call and before any check, so that the
    // temporary folder can be removed even if an ASSERT ends the test.
    auto written = write_config_file(path, kNew);
    ::chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(read_bytes(path), kNew);
    EXPECT_EQ(stat_of(path).st_ino, inode);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
}
#endif

TEST(WriteConfigFile, ReadOnlyFolderWithoutAFileFails) {
    TempFolder dir;
    FileLayer layer = system_file_layer();
    // There is no old file to overwrite either, so the error from the creation is what the caller
    // gets.
    layer.create_new_file = [](const fs::path&, std::uint32_t) -> Expected<FileHandle, FileError> {
        return unexpected(access_denied_error().error());
    };
    ScopedFileLayer scoped(std::move(layer));
    auto written = write_config_file(dir / "config.json", kNew);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), access_denied_error().text);
    EXPECT_TRUE(dir.names().empty());
}

// The folder refuses new files, and the disk has no free block left: the
// file can be rewritten within the blocks it has (its length rounded up to
// 4 KiB), and a write beyond them stores what fits and then fails, as a real
// full disk does.
struct FullDisk {
    static constexpr std::uint64_t kBlock = 4096;
    std::uint64_t room = 0;  // what the file's blocks hold
    // How far each handle has written, kept because write_all gets no position and a text may come
    // in more than one call.
    std::map<FileHandle, std::uint64_t> offsets;
    int writes = 0;

    // Rounds the length up to whole blocks: 20 bytes give room for 4096, 4097 bytes give 8192, and
    // an empty file has no block and so no room.
    explicit FullDisk(std::uint64_t length) : room((length + kBlock - 1) / kBlock * kBlock) {}

    // The functions of the returned layer point back to this object, so it has to outlive the
    // layer; room is fixed at construction, while offsets and writes change as the layer is used.
    FileLayer layer() {
        FileLayer l = system_file_layer();
        l.create_new_file = [](const fs::path&, std::uint32_t) -> Expected<FileHandle, FileError> {
            return unexpected(access_denied_error().error());
        };
        l.reserve_space = [this, inner = l.reserve_space](FileHandle h, std::uint64_t n) -> Expected<void, FileError> {
            if (n > room) return unexpected(disk_full_error().error());
            return inner(h, n);
        };
        l.write_all = [this, inner = l.write_all](FileHandle h, std::string_view data) -> Expected<void, FileError> {
            ++writes;
            std::uint64_t& offset = offsets[h];
            // The case of an offset at or past room is handled first because the numbers are
            // unsigned and the subtraction would wrap round to a huge value.
            const std::uint64_t fits = offset >= room ? 0 : room - offset;
            const std::string_view stored = data.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(fits, data.size())));
            if (auto r = inner(h, stored); !r) return r;
            offset += stored.size();
            // With room for 4096 and a text of 4134 bytes, the first 4096 are stored and then the
            // call fails, so a writer that did not reserve would leave a text without its end.
            if (stored.size() < data.size()) return unexpected(disk_full_error().error());
            return {};
        };
        return l;
    }
};

// A record as the program writes it, with n images of long names.
std::string record_with_images(int n) {
    AppConfig config = default_app_config();
    for (int i = 0; i < n; ++i) {
        // Starting at 100 keeps the number three digits long up to 900 images, so each further one
        // adds the same 66 bytes to the text: four spaces, the path of 58 characters in its
        // quotes, the comma and the line feed.
        config.fileTargets.push_back(
            utf8_path("/home/user/Pictures/Wallpapers/2023/summer-holiday-" + std::to_string(100 + i) + ".jpg"));
    }
    return *config_to_pretty_json(config);
}

TEST(WriteConfigFile, InPlaceOnAFullDiskNeverCutsTheFile) {
    const std::string forty = record_with_images(40);
    const std::string fifty_nine = record_with_images(59);
    // The rows depend on these sizes lying on either side of one block: 40 images make 2880 bytes
    // and 59 make 4134. Should the record's format change, these two checks fail first, before a
    // row does so in some puzzling way.
    ASSERT_LT(forty.size(), FullDisk::kBlock);
    ASSERT_GT(fifty_nine.size(), FullDisk::kBlock);
    struct Row {
        const char* name;
        std::string before;
        std::string after;
        bool fits;
    };
    const Row rows[] = {
        // The new text needs a block the disk does not have: refused before
        // the first byte, the old text whole.
        {"growing past its last block", forty, fifty_nine, false},
        {"growing from nothing past a block", "", fifty_nine, false},
        {"growing within its last block", std::string(kNew), forty, true},
        {"shrinking", fifty_nine, forty, true},
        {"same length", forty, forty, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        const fs::path path = dir / "config.json";
        write_bytes(path, row.before);
        const FileIdentity identity = identity_of(path);
        // Room follows from the old text: 2880 bytes take one block, too little for 4134, while an
        // old text of 4134 takes two blocks, 8192 bytes.
        FullDisk disk(row.before.size());
        ScopedFileLayer scoped(disk.layer());
        auto written = write_config_file(path, row.after);
        if (row.fits) {
            ASSERT_TRUE(written.has_value()) << written.error();
            EXPECT_EQ(read_bytes(path), row.after);
        } else {
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error(), disk_full_error().text);
            EXPECT_EQ(read_bytes(path), row.before);
            // No write was tried, so the refusal came from reserving the space; with a write, the
            // start of the old text would be gone already.
            EXPECT_EQ(disk.writes, 0);
        }
        EXPECT_EQ(identity_of(path), identity);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
    }
}

// Room first, then every new byte, on the disk before the old tail is cut
// off, and the cut last.
TEST(WriteConfigFile, InPlaceReservesFirstAndShortensLast) {
    TempFolder dir;
    const fs::path path = dir / "config.json";
    write_bytes(path, kOld);
    std::vector<std::string> calls;
    FileLayer layer = system_file_layer();
    layer.create_new_file = [](const fs::path&, std::uint32_t) -> Expected<FileHandle, FileError> {
        return unexpected(access_denied_error().error());
    };
    layer.open_for_overwrite = [&, inner = layer.open_for_overwrite](const fs::path& p) {
        calls.push_back(p == path ? "open config.json" : "open elsewhere");
        return inner(p);
    };
    layer.reserve_space = [&, inner = layer.reserve_space](FileHandle h, std::uint64_t n) {
        calls.push_back("reserve " + std::to_string(n));
        return inner(h, n);
    };
    layer.write_all = [&, inner = layer.write_all](FileHandle h, std::string_view data) {
        calls.push_back("write " + std::string(data));
        return inner(h, data);
    };
    layer.sync_file = [&, inner = layer.sync_file](FileHandle h) {
        calls.push_back("sync");
        return inner(h);
    };
    layer.truncate_file = [&, inner = layer.truncate_file](FileHandle h, std::uint64_t n) {
        calls.push_back("truncate " + std::to_string(n));
        return inner(h, n);
    };
    layer.close_file = [&, inner = layer.close_file](FileHandle h) {
        calls.push_back("close");
        return inner(h);
    };
    ScopedFileLayer scoped(std::move(layer));
    ASSERT_TRUE(write_config_file(path, kNew).has_value());
    const std::string length = std::to_string(kNew.size());
    // The first sync puts the new bytes on the disk before the truncation drops the old tail, so a
    // crash in between leaves the new text with leftover bytes and not a shorter file; the second
    // sync covers the new length. Reserve and truncate both get 20, the new length.
    EXPECT_EQ(calls, (std::vector<std::string>{"open config.json", "reserve " + length, "write " + std::string(kNew),
                                               "sync", "truncate " + length, "sync", "close"}));
    EXPECT_EQ(read_bytes(path), kNew);
}

TEST(WriteConfigFile, OnlyARefusalFallsBackToWritingInPlace) {
    TempFolder dir;
    const fs::path path = dir / "config.json";
    write_bytes(path, kOld);
    ChangeCounter changes;
    FileLayer layer = system_file_layer();
    // A full disk is a failure and not a refusal by the folder. Writing over the old text then
    // would put the one good copy at risk, so the writer has to stop here.
    layer.create_new_file = [](const fs::path&, std::uint32_t) -> Expected<FileHandle, FileError> {
        return unexpected(disk_full_error().error());
    };
    count_changes(layer, changes);
    ScopedFileLayer scoped(std::move(layer));
    auto written = write_config_file(path, kNew);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), disk_full_error().text);
    EXPECT_EQ(changes.overwrites, 0);
    EXPECT_EQ(read_bytes(path), kOld);
}

// Every step after the temporary file exists may fail; the old content must
// survive, the temporary file must go, and no descriptor may stay open.
TEST(WriteConfigFile, AFailedStepLeavesTheOldContentAndNoTemporaryFile) {
    enum class Step { write_half, chmod, sync, close, rename };
    struct Row {
        const char* name;
        Step step;
        SystemError failure;
    };
    const Row rows[] = {
        {"disk full half-way", Step::write_half, disk_full_error()},
        {"quota exceeded half-way", Step::write_half, quota_error()},
        {"permissions cannot be set", Step::chmod, not_permitted_error()},
        {"sync fails", Step::sync, io_error()},
        {"close fails", Step::close, io_error()},
        {"rename fails", Step::rename, cross_device_error()},
        {"rename refused", Step::rename, access_denied_error()},
    };
    // With no file before, the outcome is measured otherwise: the folder must be empty after the
    // failure, where with one it holds the old text alone.
    for (bool file_existed : {true, false}) {
        for (const Row& row : rows) {
            // A new file keeps the permissions it was created with, and
            // Windows has none to carry over.
            if ((!file_existed || kWindows) && row.step == Step::chmod) continue;
            SCOPED_TRACE(testing::Message() << row.name << (file_existed ? ", replacing" : ", new file"));
            TempFolder dir;
            const fs::path path = dir / "config.json";
            if (file_existed) write_bytes(path, kOld);

            // Handles go in when the temporary file is created and out when it is closed, so what
            // remains at the end was left open.
            std::set<FileHandle> open_files;
            FileLayer layer = system_file_layer();
            layer.create_new_file = [&, inner = layer.create_new_file](const fs::path& p, std::uint32_t mode) {
                auto h = inner(p, mode);
                if (h) open_files.insert(*h);
                return h;
            };
            layer.write_all = [&, inner = layer.write_all](FileHandle h,
                                                           std::string_view data) -> Expected<void, FileError> {
                if (row.step != Step::write_half) return inner(h, data);
                // Half the text lands, then the write fails whatever it gave.
                (void)inner(h, data.substr(0, data.size() / 2));
                return unexpected(row.failure.error());
            };
            layer.set_permissions = [&, inner = layer.set_permissions](FileHandle h,
                                                                       std::uint32_t m) -> Expected<void, FileError> {
                if (row.step == Step::chmod) return unexpected(row.failure.error());
                return inner(h, m);
            };
            layer.sync_file = [&, inner = layer.sync_file](FileHandle h) -> Expected<void, FileError> {
                if (row.step == Step::sync) return unexpected(row.failure.error());
                return inner(h);
            };
            layer.close_file = [&, inner = layer.close_file](FileHandle h) -> Expected<void, FileError> {
                // Taken out even when the step is made to fail, as the real close below does run:
                // a failed close is not to be repeated, for on Linux the descriptor is released
                // all the same.
                open_files.erase(h);
                auto closed = inner(h);
                if (row.step == Step::close) return unexpected(row.failure.error());
                return closed;
            };
            layer.rename_replace = [&, inner = layer.rename_replace](const fs::path& a,
                                                                     const fs::path& b) -> Expected<void, FileError> {
                if (row.step == Step::rename) return unexpected(row.failure.error());
                return inner(a, b);
            };
            ScopedFileLayer scoped(std::move(layer));

            auto written = write_config_file(path, kNew);
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error(), row.failure.text);
            EXPECT_TRUE(open_files.empty());
            if (file_existed) {
                EXPECT_EQ(read_bytes(path), kOld);
                EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
            } else {
                EXPECT_TRUE(dir.names().empty());
            }
        }
    }
}

TEST(WriteConfigFile, AFailedExamineChangesNothing) {
    TempFolder dir;
    const fs::path path = dir / "config.json";
    write_bytes(path, kOld);
    ChangeCounter changes;
    FileLayer layer = system_file_layer();
    // Without knowing what the path is, a link, a folder or a regular file, the writer cannot
    // choose what to write to, so it has to stop.
    layer.examine_link = [](const fs::path&) -> Expected<FileInfo, FileError> {
        return unexpected(io_error().error());
    };
    count_changes(layer, changes);
    ScopedFileLayer scoped(std::move(layer));
    auto written = write_config_file(path, kNew);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), io_error().text);
    EXPECT_EQ(changes.total(), 0);
    EXPECT_EQ(read_bytes(path), kOld);
}

// Each step of the in-place write may fail. Nothing before the first byte
// changes the file; after it, the file is never shorter than the old one
// until every new byte is written and on the disk.
TEST(WriteConfigFile, InPlaceFailuresAreReportedAndCloseTheFile) {
    // Listed in the order in which the writer takes them; write and write_half are two ways for
    // the same step to fail, with nothing stored and with half the text.
    enum class Step { open, reserve, write, write_half, sync, truncate, last_sync };
    const std::string old_tail(kOld.substr(kNew.size()));
    const std::string half(kNew.substr(0, kNew.size() / 2));
    struct Row {
        const char* name;
        Step step;
        SystemError failure;
        std::string left;  // what config.json holds after the failure
    };
    // What is left follows from the place of the failure. A write that stops half-way leaves 10
    // new bytes before the last 75 old ones; a failed first sync or truncation leaves 20 new and
    // 65 old, still 85 in all; at the last sync the file is already down to 20.
    const Row rows[] = {
        {"open refused", Step::open, access_denied_error(), std::string(kOld)},
        {"no room to reserve", Step::reserve, disk_full_error(), std::string(kOld)},
        {"disk full", Step::write, disk_full_error(), std::string(kOld)},
        {"write stops half-way", Step::write_half, io_error(), half + std::string(kOld.substr(half.size()))},
        {"sync fails", Step::sync, io_error(), std::string(kNew) + old_tail},
        {"truncate fails", Step::truncate, io_error(), std::string(kNew) + old_tail},
        {"the last sync fails", Step::last_sync, io_error(), std::string(kNew)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        const fs::path path = dir / "config.json";
        write_bytes(path, kOld);
        int opened = 0;
        int closed = 0;
        int syncs = 0;
        FileLayer layer = system_file_layer();
        layer.create_new_file = [](const fs::path&, std::uint32_t) -> Expected<FileHandle, FileError> {
            return unexpected(read_only_volume_error().error());
        };
        layer.open_for_overwrite = [&, inner = layer.open_for_overwrite](
                                       const fs::path& p) -> Expected<FileHandle, FileError> {
            if (row.step == Step::open) return unexpected(row.failure.error());
            // Counted after the refusal above, so a file that was not opened needs no close: in
            // the first row both counts are 0.
            ++opened;
            return inner(p);
        };
        layer.reserve_space = [&, inner = layer.reserve_space](FileHandle h,
                                                               std::uint64_t n) -> Expected<void, FileError> {
            if (row.step == Step::reserve) return unexpected(row.failure.error());
            return inner(h, n);
        };
        layer.write_all = [&, inner = layer.write_all](FileHandle h, std::string_view d) -> Expected<void, FileError> {
            if (row.step == Step::write) return unexpected(row.failure.error());
            if (row.step == Step::write_half) {
                // Half the text lands, then the write fails whatever it gave.
                (void)inner(h, d.substr(0, d.size() / 2));
                return unexpected(row.failure.error());
            }
            return inner(h, d);
        };
        layer.truncate_file = [&, inner = layer.truncate_file](FileHandle h,
                                                               std::uint64_t n) -> Expected<void, FileError> {
            if (row.step == Step::truncate) return unexpected(row.failure.error());
            return inner(h, n);
        };
        layer.sync_file = [&, inner = layer.sync_file](FileHandle h) -> Expected<void, FileError> {
            ++syncs;
            // The second sync is the one after the truncation. The count includes calls that fail,
            // so it matches the order in which the writer asks.
            if (row.step == Step::sync || (row.step == Step::last_sync && syncs == 2)) {
                return unexpected(row.failure.error());
            }
            return inner(h);
        };
        layer.close_file = [&, inner = layer.close_file](FileHandle h) {
            ++closed;
            return inner(h);
        };
        ScopedFileLayer scoped(std::move(layer));
        auto written = write_config_file(path, kNew);
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error(), row.failure.text);
        // A missing close leaves opened ahead, and a second close of the same handle puts closed
        // ahead.
        EXPECT_EQ(opened, closed);
        EXPECT_EQ(read_bytes(path), row.left);
        EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
    }
}

// ------------------------------------------------------- leftover copies --

TEST(RemoveLeftoverTempFiles, RemovesOnlyTheWritersOwnRegularFiles) {
    TempFolder dir;
    fs::create_directory(dir / "store");
    write_bytes(dir / "store" / "target", "keep");
    write_bytes(dir / "config.json", kOld);
    // Both names follow the writer's form: the prefix .config.json. with its two dots, sixteen
    // lower-case hex digits, and .tmp. The near misses after them vary a single part at a time,
    // such as 15 or 17 digits, a g among them, or no leading dot.
    const std::vector<std::string> leftovers = {".config.json.0123456789abcdef.tmp",
                                                ".config.json.fedcba9876543210.tmp"};
    // Close to the writer's names, yet none of them.
    std::vector<std::string> kept = {
        "config.json",
        "config.json.0123456789abcdef.tmp",
        ".config.json.0123456789abcde.tmp",
        ".config.json.0123456789abcdef0.tmp",
        ".config.json.0123456789abcdeg.tmp",
        ".config.json.0123456789abcdef.tmp.bak",
        ".config.json.0123456789abcdef.tm",
        ".config.json.0123456789abcdef",
        ".config.jsonX0123456789abcdef.tmp",
        ".other.json.0123456789abcdef.tmp",
        "store",
#ifndef _WIN32
        // Windows file names ignore letter case: there these would be the
        // leftovers themselves.
        ".config.json.0123456789ABCDEF.tmp",
        ".config.json.0123456789abcdef.TMP",
#endif
    };
    for (const std::string& name : leftovers) write_bytes(dir / name, "{\n  \"interval\"");
    for (const std::string& name : kept) {
        // config.json and the store folder exist already; writing to them here would destroy the
        // first and fail on the second.
        if (name != "config.json" && name != "store") write_bytes(dir / name, "x");
    }
    // The writer's name on what the writer never makes.
    fs::create_directory(dir / ".config.json.00000000000000aa.tmp");
    write_bytes(dir / ".config.json.00000000000000aa.tmp" / "inside", "x");
    kept.push_back(".config.json.00000000000000aa.tmp");
    // Beside another file, not beside config.json.
    write_bytes(dir / "store" / ".config.json.0123456789abcdef.tmp", "x");
#ifndef _WIN32
    // These names fit exactly, so the kind alone saves them: two links and a FIFO are not what the
    // writer makes. Following the links would hit the file or folder behind them.
    fs::create_symlink("store/target", dir / ".config.json.1111111111111111.tmp");
    fs::create_symlink("store", dir / ".config.json.2222222222222222.tmp");
    ASSERT_EQ(::mkfifo((dir / ".config.json.3333333333333333.tmp").c_str(), 0644), 0);
    kept.insert(kept.end(), {".config.json.1111111111111111.tmp", ".config.json.2222222222222222.tmp",
                             ".config.json.3333333333333333.tmp"});
#endif
    // The list is sorted because it is compared with dir.names() as a whole; the names added last
    // would otherwise stand out of order.
    std::sort(kept.begin(), kept.end());

    ChangeCounter changes;
    FileLayer layer = system_file_layer();
    count_changes(layer, changes);
    ScopedFileLayer scoped(std::move(layer));
    remove_leftover_temp_files(dir / "config.json");
    EXPECT_EQ(dir.names(), kept);
    EXPECT_EQ(changes.removes, 2);
    EXPECT_EQ(read_bytes(dir / "config.json"), kOld);
    EXPECT_EQ(read_bytes(dir / "store" / "target"), "keep");
    EXPECT_EQ(read_bytes(dir / ".config.json.00000000000000aa.tmp" / "inside"), "x");
    // The same name in another folder stays, since the clean-up looks beside config.json and does
    // not go into subfolders.
    EXPECT_TRUE(fs::exists(dir / "store" / ".config.json.0123456789abcdef.tmp"));
}

// A save cut short (here its rename and its clean-up fail, as when the
// program is killed in between) leaves a copy that the next start finds.
TEST(RemoveLeftoverTempFiles, FindsWhatACutShortSaveLeft) {
    TempFolder dir;
    write_bytes(dir / "config.json", kOld);
    {
        // The layer with the two failures lives in this inner block, so the clean-up after it runs
        // on the system layer again.
        FileLayer layer = system_file_layer();
        layer.rename_replace = [](const fs::path&, const fs::path&) -> Expected<void, FileError> {
            return unexpected(io_error().error());
        };
        layer.remove_file = [](const fs::path&) -> Expected<void, FileError> {
            return unexpected(io_error().error());
        };
        ScopedFileLayer scoped(std::move(layer));
        ASSERT_FALSE(write_config_file(dir / "config.json", kNew).has_value());
    }
    // The old file and one copy; without this check the test would pass even if nothing had been
    // left to remove.
    ASSERT_EQ(dir.names().size(), 2u);
    remove_leftover_temp_files(dir / "config.json");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"config.json"});
    EXPECT_EQ(read_bytes(dir / "config.json"), kOld);
}

// ---------------------------------------------------------------- record --

// The three steps in order, each failure named by its step with that step's
// own text, and a missing file answered as no record rather than an error
// (or as the default record).
TEST(ReadConfigRecord, AnswersTheRecordNothingOrTheStepThatFailed) {
    using Step = ConfigRecordError::Step;
    enum class Setup { file, folder, nothing };
    struct Row {
        const char* name;
        Setup setup;
        std::string content;
        // When set, examining is refused while the file is there, so the first step fails although
        // the later ones would work.
        bool refuse_examine = false;
        std::optional<Step> step;  // nothing: a record, or none for no file
        std::string text;          // the failed step's text
        std::string prefix;        // the one prefixed() puts before it
    };
    // Ends right after the colon, so the read succeeds and the parse fails with the value missing.
    const std::string unparsable = "{\"interval\": ";
    // A failing row lets the steps before its own pass: a folder passes the existence check and
    // fails on reading, and bytes that are not UTF-8 count as a failed read, not a failed parse.
    const Row rows[] = {
        {"a valid file", Setup::file, "{\"interval\": 30, \"random\": false}", false, std::nullopt, "", ""},
        {"no file", Setup::nothing, "", false, std::nullopt, "", ""},
        {"there but not to be examined", Setup::file, "{}", true, Step::exists_check, access_denied_error().text,
         "R: "},
        {"a folder named config.json", Setup::folder, "", false, Step::read, is_a_folder_error().text, "R: "},
        {"not UTF-8", Setup::file, "{\"startDt\": \"\xff\"}", false, Step::read, std::string(kNotUtf8Text), "R: "},
        {"not a record", Setup::file, unparsable, false, Step::parse,
         parse_app_config(unparsable).error().to_string(), "P: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        const fs::path path = dir / "config.json";
        if (row.setup == Setup::file) write_bytes(path, row.content);
        if (row.setup == Setup::folder) fs::create_directory(path);
        FileLayer layer = system_file_layer();
        if (row.refuse_examine) {
            layer.examine_path = [](const fs::path&) -> Expected<FileInfo, FileError> {
                return unexpected(access_denied_error().error());
            };
        }
        ScopedFileLayer scoped(std::move(layer));
        // The same, with the defaults for no file.
        auto or_default = read_config_or_default(path);
        if (row.step) {
            ASSERT_FALSE(or_default.has_value());
            EXPECT_EQ(or_default.error().step, *row.step);
            EXPECT_EQ(or_default.error().text, row.text);
        } else {
            ASSERT_TRUE(or_default.has_value()) << or_default.error().text;
            // For a file that is there, the expected record is parsed from the row's text, so only
            // a missing file may be answered with the default in its place.
            EXPECT_EQ(*or_default, row.setup == Setup::nothing ? default_app_config()
                                                               : parse_app_config(row.content).value());
        }
        auto record = read_config_record(path);
        if (row.step) {
            ASSERT_FALSE(record.has_value());
            EXPECT_EQ(record.error().step, *row.step);
            EXPECT_EQ(record.error().text, row.text);
            // The first prefix goes before a failure to examine or read, the second before a
            // failure to parse, which is why the rows expect R for two different steps.
            EXPECT_EQ(record.error().prefixed("R: ", "P: "), row.prefix + row.text);
        } else if (row.setup == Setup::nothing) {
            ASSERT_TRUE(record.has_value()) << record.error().text;
            // Two levels of result: the outer one says that no step failed, the inner one is empty
            // because there was no file.
            EXPECT_FALSE(record->has_value());
        } else {
            ASSERT_TRUE(record.has_value()) << record.error().text;
            ASSERT_TRUE(record->has_value());
            EXPECT_EQ((*record)->interval, 30U);
            EXPECT_FALSE((*record)->random);
        }
    }
}

}  // namespace
}  // namespace kelvane
