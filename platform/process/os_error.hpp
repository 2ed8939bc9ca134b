#pragma once

// The text a system error is shown with: the system's own message for the
// code, then " (os error N)", e.g. "Permission denied (os error 13)".

#include <string>

namespace kelvane::platform {

// Codes are errno values on POSIX and GetLastError values on Windows.
std::string os_error_text(int code);

// The calling thread's last error code (errno, GetLastError).
int last_os_error();

}  // namespace kelvane::platform
