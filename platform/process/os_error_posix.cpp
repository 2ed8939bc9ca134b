#include "platform/process/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace kelvane::platform {

namespace {

// strerror_r comes in two shapes; overloads pick whichever the C library has.
[[maybe_unused]] const char* message_of(int result, const char* buffer) {
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* message_of(const char* result, const char*) { return result; }

}  // namespace

std::string os_error_text(int code) {
    char buffer[256] = {};
    const char* message = message_of(strerror_r(code, buffer, sizeof buffer), buffer);
    std::string text = message != nullptr && *message != '\0' ? message : "Unknown error " + std::to_string(code);
    return text + " (os error " + std::to_string(code) + ")";
}

int last_os_error() { return errno; }

}  // namespace kelvane::platform
