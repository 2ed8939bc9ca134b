// The wallpaper access against the real system-parameters call of Windows
// (run under Wine in CI): the wallpaper is set and read back through the
// system, and the display text of a system error is the system's own
// message. The wallpaper in place before the test is put back after it.

#include "app/core/wallpaper.hpp"

#include "platform/paths/path_text.hpp"
#include "platform/wallpaper/system_parameters.hpp"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// What the system holds now, read with the call itself.
std::wstring system_wallpaper() {
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    EXPECT_EQ(SystemParametersInfoW(SPI_GETDESKWALLPAPER, MAX_PATH, buffer.data(), 0), TRUE);
    return std::wstring(buffer.data());
}

class SystemWallpaperTest : public ::testing::Test {
protected:
    void SetUp() override { before_ = system_wallpaper(); }
    void TearDown() override {
        std::wstring units = before_;
        SystemParametersInfoW(SPI_SETDESKWALLPAPER, 0, units.data(), SPIF_UPDATEINIFILE | SPIF_SENDCHANGE);
    }

private:
    std::wstring before_;
};

TEST_F(SystemWallpaperTest, ASetTextIsReadBack) {
    const std::string rows[] = {
        "C:\\Users\\kelvane\\Pictures\\wall.png",
        // Japanese, and a character above U+FFFF, which goes as a pair.
        "C:\\\xE5\xA3\x81\xE7\xB4\x99\\\xF0\x9F\x8C\x84 sunrise.jpg",
        "Z:\\tmp\\a b\\c.bmp",
        // No wallpaper: the empty text.
        "",
    };
    for (const std::string& text : rows) {
        SCOPED_TRACE(text);
        const auto set = set_desktop_wallpaper(text);
        ASSERT_TRUE(set.has_value()) << set.error();
        EXPECT_EQ(system_wallpaper(), platform::path_from_utf8(text).native());
        const auto got = get_desktop_wallpaper();
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(*got, text);
    }
}

TEST_F(SystemWallpaperTest, TheWrappersSetAPathsTextFormAndReadAPath) {
    struct Row {
        const char* name;
        fs::path path;
        std::wstring shown;  // what the system then holds
    };
    const Row rows[] = {
        {"a character above U+FFFF", platform::path_from_utf8("C:\\pics\\\xF0\x9F\x8C\x84.png"),
         L"C:\\pics\\\xD83C\xDF04.png"},
        {"an unpaired surrogate is set as U+FFFD", fs::path(std::wstring(L"C:\\pics\\a") + wchar_t(0xD800) + L".png"),
         L"C:\\pics\\a\xFFFD.png"},
        {"the empty path", fs::path(), L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::testing::internal::CaptureStderr();
        apply_wallpaper(row.path);
        const std::optional<fs::path> current = current_wallpaper();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(system_wallpaper(), row.shown);
        ASSERT_TRUE(current.has_value());
        EXPECT_EQ(current->native(), row.shown);
    }
}

// The system keeps what it is given, an unpaired surrogate included, when
// the set bypasses the text form; the strict read then refuses it.
TEST_F(SystemWallpaperTest, AnUnpairedSurrogateInTheReadBufferFailsTheRead) {
    std::wstring units = std::wstring(L"C:\\pics\\a") + wchar_t(0xDC00) + L".png";
    ASSERT_EQ(platform::windows_system_parameters_calls().call(
                  platform::spi_setdeskwallpaper, 0, units.data(),
                  platform::spif_updateinifile | platform::spif_sendchange),
              1);
    if (system_wallpaper() != units) GTEST_SKIP() << "this system does not keep an unpaired surrogate";
    const auto got = get_desktop_wallpaper();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "invalid utf-16: lone surrogate found");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(current_wallpaper().has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "failed to get current wallpaper: invalid utf-16: lone surrogate found\n");
}

// The message for the code as the system words it (Wine's wording differs
// from Windows'), its closing line break removed, then the code.
TEST(SystemErrorText, IsTheSystemsMessageAndTheCode) {
    for (const DWORD code : {DWORD{5}, DWORD{2}, DWORD{1117}}) {
        SCOPED_TRACE(code);
        wchar_t message[512];
        DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      message, 512, nullptr);
        ASSERT_GT(length, 0u);
        EXPECT_TRUE(message[length - 1] == L'\n') << "the message ends in a line break";
        while (length > 0 && (message[length - 1] == L'\r' || message[length - 1] == L'\n')) --length;
        const std::string expected = platform::path_text_form(fs::path(std::wstring(message, length))) +
                                     " (os error " + std::to_string(code) + ")";
        EXPECT_EQ(platform::system_error_text(platform::windows_system_parameters_calls(), code), expected);
    }
    EXPECT_EQ(platform::system_error_text(platform::windows_system_parameters_calls(), 0x2000'4321),
              "OS Error 536888097 (FormatMessageW() returned error 317)");
}

}  // namespace
}  // namespace kelvane
