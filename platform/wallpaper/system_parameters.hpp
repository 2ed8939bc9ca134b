#pragma once

// The desktop wallpaper setting behind the shape of the Windows
// system-parameters call: one call that reads or sets the wallpaper path in a
// UTF-16 buffer, a per-thread last error code, and a message text per code.
// On Windows these forward to the system; on Linux they read and set the
// desktop's own background setting.

#include <cstdint>
#include <optional>
#include <string>

namespace kelvane::platform {

inline constexpr std::uint32_t spi_getdeskwallpaper = 0x73;
inline constexpr std::uint32_t spi_setdeskwallpaper = 0x14;
inline constexpr std::uint32_t spif_updateinifile = 0x1;
inline constexpr std::uint32_t spif_sendchange = 0x2;

// Units of the buffer a wallpaper read fills: the longest path it can hold
// is one less, the last unit being the terminating 0.
inline constexpr std::uint32_t wallpaper_buffer_units = 260;

// Error codes. The first is the system's own "file not found"; the others
// belong to the Linux layer alone and have bit 29 set, which Windows keeps
// for codes of applications' own, so they never stand for a system code.
inline constexpr std::uint32_t error_file_not_found = 2;
inline constexpr std::uint32_t error_invalid_parameter = 0x2000'0001;
inline constexpr std::uint32_t error_schema_missing = 0x2000'0002;
inline constexpr std::uint32_t error_settings_not_stored = 0x2000'0003;
inline constexpr std::uint32_t error_setting_not_writable = 0x2000'0004;
inline constexpr std::uint32_t error_not_local_file = 0x2000'0005;
inline constexpr std::uint32_t error_path_not_utf8 = 0x2000'0006;
inline constexpr std::uint32_t error_path_too_long = 0x2000'0007;
inline constexpr std::uint32_t error_store_failed = 0x2000'0008;
inline constexpr std::uint32_t error_no_message = 0x2000'0009;

// With spi_getdeskwallpaper: writes the wallpaper path now set, as UTF-16
// units and a terminating 0, into `buffer` of `parameter` units (the 0 unit
// alone when no wallpaper is set). With spi_setdeskwallpaper: sets the path
// held in `buffer` up to its first 0 unit (`parameter` 0); the empty path
// means no wallpaper. On Windows spif_updateinifile stores the setting in the
// user profile; the Linux setting is always stored. Returns non-zero on
// success; after a failure last_error() holds the reason.
int system_parameters_info(std::uint32_t action, std::uint32_t parameter, void* buffer,
                           std::uint32_t flags);

// The calling thread's last error code.
std::uint32_t last_error();

// The system's message text for a code, as UTF-16 units (not necessarily
// valid UTF-16), or nothing, after which last_error() holds the lookup's own
// failure code.
std::optional<std::u16string> system_message(std::uint32_t code);

}  // namespace kelvane::platform
