#include "platform/process/exe_path.hpp"

#include "platform/process/os_error.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace kelvane::platform {

Expected<std::filesystem::path, std::string> executable_path() {
    // GetModuleFileNameW truncates silently at the buffer size; a result that
    // fills the buffer (or ERROR_INSUFFICIENT_BUFFER) means grow and ask
    // again. Links in the path are not resolved. Paths are at most 32767
    // units long, so growing stops there.
    constexpr DWORD kLongest = 32768;
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), size);
        const DWORD code = GetLastError();
        if (n == 0) return unexpected(os_error_text(static_cast<int>(code)));
        if (n < size && code != ERROR_INSUFFICIENT_BUFFER) {
            return std::filesystem::path(std::wstring(buffer.data(), n));
        }
        if (size >= kLongest) return unexpected(os_error_text(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(size * 2 > kLongest ? kLongest : size * 2);
    }
}

}  // namespace kelvane::platform
