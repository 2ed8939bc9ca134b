#pragma once

// The wallpaper through the Windows system-parameters call: a read into a
// UTF-16 buffer of 260 units, a set from a 0-terminated UTF-16 buffer, the
// thread's last error right after a failed call, and the system's message
// text for the code. The calls are a record of their own, so the rules on
// top of them (strict UTF-16, success only on 1, the display texts) are
// tested on every platform against a stand-in system.

#include "platform/wallpaper/wallpaper_backend.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kelvane::platform {

inline constexpr std::uint32_t spi_getdeskwallpaper = 0x73;
inline constexpr std::uint32_t spi_setdeskwallpaper = 0x14;
inline constexpr std::uint32_t spif_updateinifile = 0x1;
inline constexpr std::uint32_t spif_sendchange = 0x2;

// Units of the buffer a read fills: the longest path it can hold is one
// less, the last unit being the terminating 0.
inline constexpr std::uint32_t wallpaper_buffer_units = 260;

struct SystemParametersCalls {
    // SystemParametersInfoW.
    std::function<int(std::uint32_t action, std::uint32_t parameter, void* buffer, std::uint32_t flags)> call;
    // GetLastError.
    std::function<std::uint32_t()> last_error;
    // The system's message text for a code (FormatMessageW), as UTF-16
    // units that need not be valid, or nothing, after which last_error()
    // holds the lookup's own failure code.
    std::function<std::optional<std::u16string>(std::uint32_t code)> message;
};

// "<message> (os error N)", or the fallbacks when no message can be had.
std::string system_error_text(const SystemParametersCalls& calls, std::uint32_t code);

// The backend over these calls.
WallpaperBackend system_parameters_backend(SystemParametersCalls calls);

// The system's own calls; Windows only.
SystemParametersCalls windows_system_parameters_calls();

}  // namespace kelvane::platform
