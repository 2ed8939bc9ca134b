#include "platform/console/diagnostics.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mutex>
#include <string>

namespace kelvane::platform {

namespace {

std::mutex& stream_mutex() {
    static std::mutex m;
    return m;
}

}  // namespace

void write_diagnostic_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');

    const DWORD saved_error = GetLastError();
    std::lock_guard<std::mutex> lock(stream_mutex());
    // A windowed program has no standard error handle unless the starting
    // process gave it one; then the line goes nowhere. The bytes are written
    // as they are (UTF-8, a bare line feed), not through a text-mode stream.
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (err != nullptr && err != INVALID_HANDLE_VALUE) {
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            DWORD written = 0;
            const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            if (!WriteFile(err, data, chunk, &written, nullptr) || written == 0) break;
            data += written;
            left -= written;
        }
    }
    SetLastError(saved_error);
}

}  // namespace kelvane::platform
