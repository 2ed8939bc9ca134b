#include "platform/wallpaper/system_parameters.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace kelvane::platform {

static_assert(spi_getdeskwallpaper == SPI_GETDESKWALLPAPER);
static_assert(spi_setdeskwallpaper == SPI_SETDESKWALLPAPER);
static_assert(spif_updateinifile == SPIF_UPDATEINIFILE);
static_assert(spif_sendchange == SPIF_SENDCHANGE);
static_assert(wallpaper_buffer_units == MAX_PATH);

namespace {

int call(std::uint32_t action, std::uint32_t parameter, void* buffer, std::uint32_t flags) {
    return ::SystemParametersInfoW(static_cast<UINT>(action), static_cast<UINT>(parameter), buffer,
                                   static_cast<UINT>(flags));
}

std::uint32_t last_error() { return ::GetLastError(); }

std::optional<std::u16string> message(std::uint32_t code) {
    // Large enough for any system message; a longer one fails the lookup
    // (ERROR_INSUFFICIENT_BUFFER) rather than being cut.
    constexpr DWORD capacity = 2048;
    wchar_t text[capacity];
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          static_cast<DWORD>(code), 0, text, capacity, nullptr);
    // Nothing between the failed call and the caller's last_error() may
    // touch the thread's last error, so the failure returns straight away.
    if (length == 0) return std::nullopt;
    std::u16string units(length, u'\0');
    for (DWORD i = 0; i < length; ++i) units[i] = static_cast<char16_t>(text[i]);
    return units;
}

}  // namespace

SystemParametersCalls windows_system_parameters_calls() { return {call, last_error, message}; }

const WallpaperBackend& system_wallpaper_backend() {
    static const WallpaperBackend backend = system_parameters_backend(windows_system_parameters_calls());
    return backend;
}

}  // namespace kelvane::platform
