#include "platform/files/files.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace kelvane::platform {

Expected<void, FileError> reserve_space(FileHandle file, std::uint64_t length) {
    const HANDLE h = reinterpret_cast<HANDLE>(file);
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
        return unexpected(file_error_from_code(static_cast<int>(GetLastError())));
    }
    // An allocation below the end of the file would cut the file, so it is
    // only ever raised; the end of the file stays where it is.
    if (static_cast<std::uint64_t>(standard.AllocationSize.QuadPart) >= length) return {};
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFileInformationByHandle(h, FileAllocationInfo, &allocation, sizeof allocation)) {
        return unexpected(file_error_from_code(static_cast<int>(GetLastError())));
    }
    return {};
}

}  // namespace kelvane::platform
