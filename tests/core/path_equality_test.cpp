#include "app/core/path_equality.hpp"
#include "platform/paths/path_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvane {
namespace {

struct PathCase {
    std::string a;
    std::string b;
    bool windows;  // expected in Windows style
    bool posix;    // expected in POSIX style
};

// Each row runs in both styles, both ways round.
TEST(PathsEqual, Table) {
    const std::vector<PathCase> cases = {
        // Exactly the same text is always equal, however odd.
        {"C:\\img\\a.png", "C:\\img\\a.png", true, true},
        {"", "", true, true},
        {"a//b/./", "a//b/./", true, true},
        {"\\\\?\\x/./y\\", "\\\\?\\x/./y\\", true, true},
        {"./../.", "./../.", true, true},

        // The drive letter counts the same in either case; names do not.
        {"C:\\img\\a.png", "c:\\img\\a.png", true, false},
        {"C:foo", "c:foo", true, false},
        {"C:\\img\\a.png", "D:\\img\\a.png", false, false},
        {"C:\\Img\\a.png", "C:\\img\\a.png", false, false},
        {"C:\\img\\a.PNG", "C:\\img\\a.png", false, false},
        {"/home/u/A.png", "/home/u/a.png", false, false},
        {"C:\\Bilder\\\xC3\x84.png", "C:\\Bilder\\\xC3\xA4.png", false, false},  // A and a umlaut
        // Only a letter makes a drive; "1:" is a name.
        {"1:\\a", "1:/a", true, false},

        // Both separators in Windows style, only "/" in POSIX style.
        {"C:\\img\\a.png", "C:/img/a.png", true, false},
        {"C:\\img/a.png", "C:/img\\a.png", true, false},
        {"\\img\\a.png", "/img/a.png", true, false},
        {"img\\a.png", "img/a.png", true, false},

        // A run of separators counts as one.
        {"C:\\\\img\\\\\\a.png", "C:\\img\\a.png", true, false},
        {"C:\\img//\\a.png", "C:\\img\\a.png", true, false},
        {"/home//u///a.png", "/home/u/a.png", true, true},
        {"//home/u", "/home/u", false, true},  // a share prefix in Windows style
        {"/", "//", true, true},
        {"/", "///", true, true},
        {"C:\\", "C:\\\\", true, false},
        {"C:\\", "C:/", true, false},

        // A trailing separator is ignored.
        {"/img/a.png/", "/img/a.png", true, true},
        {"/img//", "/img", true, true},
        {"img/", "img", true, true},
        {"C:\\img\\", "C:\\img", true, false},

        // "." is dropped, except at the start of a relative path.
        {"/img/./a.png", "/img/a.png", true, true},
        {"/img/././a.png/.", "/img/a.png", true, true},
        {"a/./b", "a/b", true, true},
        {"a/.", "a", true, true},
        {"/.", "/", true, true},
        {"./a.png", "a.png", false, false},
        {"./a.png", "././a.png", true, true},
        {"./a.png", ".//a.png", true, true},
        {".", "./", true, true},
        {".", "", false, false},
        {"C:\\img\\.\\a.png", "C:\\img\\a.png", true, false},
        {".\\a.png", "a.png", false, false},
        {"C:\\.\\a", "C:\\a", true, false},
        {"C:.\\a", "C:a", false, false},  // relative to the drive: the "." stays
        {"\\.\\a", "\\a", true, false},

        // ".." is a name of its own and is not resolved.
        {"/img/../a.png", "/a.png", false, false},
        {"a/..", "a", false, false},
        {"../a", "a", false, false},
        {"../a", "../a/", true, true},
        {"../a", "./../a", false, false},
        {"..", ".", false, false},
        {"C:\\img\\..\\a.png", "C:\\a.png", false, false},

        // Relative and absolute differ.
        {"/img/a.png", "img/a.png", false, false},
        {"\\img", "img", false, false},
        {"C:foo", "C:\\foo", false, false},
        {"C:", "C:\\", false, false},
        {"C:\\img", "\\img", false, false},
        {"C:img", "img", false, false},

        // Different names or a different number of them.
        {"a/b", "a/b/c", false, false},
        {"a", "b", false, false},
        {"", "/", false, false},

        // A network share: server and share compare byte for byte.
        {"\\\\server\\share\\a.png", "//server/share/a.png", true, false},
        {"\\\\server\\share\\a.png", "\\\\server/share\\a.png", true, false},
        {"\\\\server\\share\\a.png", "\\\\SERVER\\share\\a.png", false, false},
        {"\\\\server\\share\\a.png", "\\\\server\\SHARE\\a.png", false, false},
        {"\\\\server\\a", "\\\\server\\b", false, false},
        {"\\\\server\\share", "\\\\server\\share\\", true, false},
        {"\\\\server\\share\\a", "\\\\server\\share\\\\a", true, false},
        {"\\\\server\\share\\a", "\\server\\share\\a", false, false},
        {"\\\\server\\share\\a", "C:\\server\\share\\a", false, false},
        // Without both a server and a share there is no share prefix, only a
        // root and names.
        {"\\\\server", "\\server", true, false},
        {"\\\\server\\", "\\server", true, false},

        // Device prefixes.
        {"\\\\.\\COM1", "\\\\.\\COM1\\", true, false},
        {"\\\\.\\COM1", "\\\\.\\com1", false, false},
        {"//./COM1/x", "\\\\.\\COM1\\x", true, false},
        {"\\\\.\\COM1\\x", "\\\\server\\COM1\\x", false, false},

        // \\?\ prefixes: a drive, a share, or any other name.
        {"\\\\?\\C:\\img\\a.png", "\\\\?\\c:\\img\\a.png", true, false},
        {"\\\\?\\C:\\img\\a.png", "\\\\?\\D:\\img\\a.png", false, false},
        {"\\\\?\\C:\\img\\a.png", "C:\\img\\a.png", false, false},
        {"\\\\?\\C:\\a", "\\\\.\\C:\\a", false, false},
        {"\\\\?\\C:a", "\\\\?\\C:\\a", false, false},
        {"\\\\?\\UNC\\server\\share\\a", "\\\\server\\share\\a", false, false},
        {"\\\\?\\UNC\\server\\share\\a", "\\\\?\\UNC\\server\\share\\\\a", true, false},
        {"\\\\?\\UNC\\server\\share\\a", "\\\\?\\UNC\\Server\\share\\a", false, false},
        {"\\\\?\\UNC\\server\\share\\a", "\\\\?\\UNC\\server\\Share\\a", false, false},
        {"\\\\?\\Volume{1}\\a", "\\\\?\\volume{1}\\a", false, false},
        {"\\\\?\\Volume{1}\\a", "\\\\?\\Volume{1}\\a\\", true, false},
        {"\\\\?\\Volume{1}\\a", "\\\\?\\Volume{2}\\a", false, false},
        // Past the prefix the usual rules hold.
        {"\\\\?\\C:\\img/a.png", "\\\\?\\C:\\img\\a.png", true, false},
        {"\\\\?\\C:\\img\\.\\a.png", "\\\\?\\C:\\img\\a.png", true, false},
    };

    for (const auto& row : cases) {
        SCOPED_TRACE("\"" + row.a + "\" and \"" + row.b + "\"");
        EXPECT_EQ(paths_equal(row.a, row.b, PathStyle::windows), row.windows) << "windows style";
        EXPECT_EQ(paths_equal(row.b, row.a, PathStyle::windows), row.windows) << "windows style, swapped";
        EXPECT_EQ(paths_equal(row.a, row.b, PathStyle::posix), row.posix) << "posix style";
        EXPECT_EQ(paths_equal(row.b, row.a, PathStyle::posix), row.posix) << "posix style, swapped";
        for (const auto& text : {row.a, row.b}) {
            EXPECT_TRUE(paths_equal(text, text, PathStyle::windows));
            EXPECT_TRUE(paths_equal(text, text, PathStyle::posix));
        }
    }
}

// same_path uses this platform's own rules on native paths.
TEST(SamePath, NativeStyle) {
    struct Case {
        std::filesystem::path a;
        std::filesystem::path b;
        bool equal;
    };
#ifdef _WIN32
    const std::vector<Case> cases = {
        {L"C:\\img\\a.png", L"C:\\img\\a.png", true},
        {L"C:\\img\\a.png", L"c:/img//a.png", true},
        {L"C:\\img\\a.png\\", L"C:\\img\\.\\a.png", true},
        {L"C:\\img\\A.png", L"C:\\img\\a.png", false},
        {L"C:\\img\\\x00C4.png", L"C:\\img\\\x00C4.png", true},
        {L"C:\\img\\\xD83D\xDE00.png", L"C:/img/\xD83D\xDE00.png", true},
        {L"C:\\img\\\xD800.png", L"C:\\img\\\xD800.png", true},
        {L"\\\\server\\share\\a", L"//server/share/a", true},
        {L"C:foo", L"C:\\foo", false},
    };
#else
    const std::vector<Case> cases = {
        {"/home/u/a.png", "/home/u/a.png", true},
        {"/home//u/./a.png/", "/home/u/a.png", true},
        {"/home/u/A.png", "/home/u/a.png", false},
        {"./a.png", "a.png", false},
        {"/img/../a.png", "/a.png", false},
        // Backslashes are part of names here.
        {"C:\\img\\a.png", "C:/img/a.png", false},
        {"c:/img", "C:/img", false},
        // Names that are not UTF-8 compare as the bytes they are: a text
        // form would make both of these U+FFFD.
        {"/img/\xFF.png", "/img/\xFE.png", false},
        {"/img/\xFF.png", "/img//\xFF.png", true},
    };
#endif
    for (const auto& row : cases) {
        SCOPED_TRACE(platform::path_text_form(row.a) + " and " + platform::path_text_form(row.b));
        EXPECT_EQ(same_path(row.a, row.b), row.equal);
        EXPECT_EQ(same_path(row.b, row.a), row.equal);
    }
}

}  // namespace
}  // namespace kelvane
