/*
 * Turns a Windows error code into the system's own message in UTF-8, followed by the number. The
 * message is fetched as UTF-16, stripped of white space at its end and converted strictly. If the
 * lookup or the conversion fails, a fallback text still carries the number.
 */
#include "platform/process/os_error.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <optional>

namespace kelvane::platform {

namespace {

// Unicode White_Space: the message's closing line break and any padding.
bool is_white_space(wchar_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Strict conversion: a message with an unpaired surrogate gives nothing.
std::optional<std::string> to_utf8(const wchar_t* text, int length) {
    // WideCharToMultiByte rejects a zero length, so an empty message is answered here and not
    // mistaken for a failure.
    if (length == 0) return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

std::string os_error_text(int code) {
    const std::string number = std::to_string(static_cast<std::int32_t>(code));
    wchar_t* buffer = nullptr;
    // The system allocates the buffer and stores its address through the cast pointer; LocalFree
    // must release it. Inserts such as %1 stay as they are, since no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        // Read before LocalFree, which could change the last error.
        const DWORD lookup_error = GetLastError();
        if (buffer != nullptr) LocalFree(buffer);
        return "OS Error " + number + " (FormatMessageW() returned error " +
               std::to_string(static_cast<std::int32_t>(lookup_error)) + ")";
    }
    DWORD end = length;
    while (end > 0 && is_white_space(buffer[end - 1])) --end;
    std::optional<std::string> text = to_utf8(buffer, static_cast<int>(end));
    LocalFree(buffer);
    if (!text) return "OS Error " + number + " (FormatMessageW() returned invalid UTF-16)";
    return *text + " (os error " + number + ")";
}

int last_os_error() { return static_cast<int>(GetLastError()); }

}  // namespace kelvane::platform
