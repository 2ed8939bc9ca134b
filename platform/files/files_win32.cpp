#include "platform/files/files.hpp"

#include "platform/process/os_error.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>
#include <vector>

// All calls take the UTF-16 path as it is (native()), never a narrow string,
// and all I/O is binary: no text-mode translation of line feeds.

namespace kelvane::platform {

namespace {

Unexpected<FileError> last_error() { return unexpected(file_error_from_code(static_cast<int>(GetLastError()))); }

HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle to_file_handle(HANDLE h) { return reinterpret_cast<FileHandle>(h); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A handle on what the path finally names, links followed; it carries no
// data access, only enough to ask for attributes and the final name.
HANDLE open_for_query(const std::filesystem::path& path) {
    return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

FileError file_error_from_code(int code) {
    FileErrorKind kind = FileErrorKind::other;
    switch (static_cast<DWORD>(code)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: kind = FileErrorKind::not_found; break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: kind = FileErrorKind::already_exists; break;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT: kind = FileErrorKind::access_denied; break;
        default: break;
    }
    return {kind, os_error_text(code)};
}

Expected<FileInfo, FileError> examine_path(const std::filesystem::path& path) {
    const HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    BY_HANDLE_FILE_INFORMATION data{};
    const BOOL ok = GetFileInformationByHandle(h, &data);
    const DWORD code = GetLastError();
    CloseHandle(h);
    if (!ok) return unexpected(file_error_from_code(static_cast<int>(code)));
    FileInfo info;
    info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory : FileKind::regular;
    // The handle was opened through any links and junctions, so this is the
    // final target's identity.
    info.identity = FileIdentity{static_cast<std::uint64_t>(data.dwVolumeSerialNumber),
                                 (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
    return info;
}

Expected<FileInfo, FileError> examine_link(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return last_error();
    FileInfo info;
    info.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory : FileKind::regular;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Many things are reparse points (cloud placeholders, dedup, mount
        // points); only a symbolic link is followed as a link.
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) return last_error();
        FindClose(search);
        if (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK) info.kind = FileKind::symlink;
    }
    return info;
}

Expected<std::filesystem::path, FileError> read_link(const std::filesystem::path& path) {
    // Reading one hop of a link needs the reparse data; the final path of a
    // handle opened through the link is the fully resolved target, which is
    // what callers want anyway.
    const HANDLE h = open_for_query(path);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) {
            const DWORD code = GetLastError();
            CloseHandle(h);
            return unexpected(file_error_from_code(static_cast<int>(code)));
        }
        if (n < buffer.size()) {
            CloseHandle(h);
            return std::filesystem::path(std::wstring(buffer.data(), n));
        }
        // Too small: n is the size needed, terminator included.
        buffer.resize(n);
    }
}

Expected<FolderListing, FileError> list_folder(const std::filesystem::path& path) {
    // The search pattern is the folder joined with "*"; a folder text that
    // already ends in a separator, or a bare drive, takes no extra one.
    std::wstring pattern = path.native();
    const bool bare_drive = pattern.size() == 2 && pattern[1] == L':';
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' && !bare_drive) pattern += L'\\';
    pattern += L'*';

    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
    FolderListing listing;
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Nothing matched at all: the root of an empty drive has no "." entry.
        if (code == ERROR_FILE_NOT_FOUND) return listing;
        return unexpected(file_error_from_code(static_cast<int>(code)));
    }
    for (;;) {
        const wchar_t* const name = found.cFileName;
        const bool dot_entry = name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
        if (!dot_entry) {
            EntryKind kind = EntryKind::regular;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // Symbolic links and junctions are followed; other reparse
                // points (cloud placeholders, dedup) are left to examine.
                const DWORD tag = found.dwReserved0;
                kind = (tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT) ? EntryKind::symlink
                                                                                             : EntryKind::unknown;
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                kind = EntryKind::directory;
            }
            listing.add(FolderListing::Name(name, std::wcslen(name)), kind);
        }
        if (!FindNextFileW(search, &found)) {
            const DWORD code = GetLastError();
            if (code != ERROR_NO_MORE_FILES) listing.error = file_error_from_code(static_cast<int>(code));
            break;
        }
    }
    FindClose(search);
    return listing;
}

Expected<std::string, FileError> read_whole_file(const std::filesystem::path& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    auto refuse = [h](FileError e) -> Expected<std::string, FileError> {
        CloseHandle(h);
        return unexpected(std::move(e));
    };
    // A pipe or a character device (a console, NUL, a serial port) has no
    // size, and a read from it may wait for ever.
    if (GetFileType(h) != FILE_TYPE_DISK) return refuse(not_regular_file_error());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) return refuse(file_error_from_code(static_cast<int>(GetLastError())));

    // The size at open bounds the read, so a file that grows meanwhile
    // cannot make it run on.
    std::string content(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const std::size_t left = content.size() - filled;
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!ReadFile(h, content.data() + filled, chunk, &n, nullptr)) {
            return refuse(file_error_from_code(static_cast<int>(GetLastError())));
        }
        if (n == 0) break;
        filled += n;
    }
    content.resize(filled);
    CloseHandle(h);
    return content;
}

Expected<void, FileError> check_writable(const std::filesystem::path& path) {
    // The read-only attribute is what makes MoveFileExW and CreateFileW
    // refuse a file here; access lists are left to those calls to report.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    if (attributes & FILE_ATTRIBUTE_READONLY) return unexpected(file_error_from_code(ERROR_ACCESS_DENIED));
    return {};
}

Expected<FileHandle, FileError> create_new_file(const std::filesystem::path& path, std::uint32_t) {
    // No permission bits: a new file takes its folder's access list.
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return to_file_handle(h);
}

Expected<FileHandle, FileError> open_for_overwrite(const std::filesystem::path& path) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return last_error();
    return to_file_handle(h);
}

Expected<void, FileError> write_all(FileHandle file, std::string_view data) {
    while (!data.empty()) {
        const DWORD chunk = data.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(data.size());
        DWORD written = 0;
        if (!WriteFile(handle_of(file), data.data(), chunk, &written, nullptr)) return last_error();
        if (written == 0) return unexpected(file_error_from_code(ERROR_DISK_FULL));
        data.remove_prefix(written);
    }
    return {};
}

Expected<void, FileError> truncate_file(FileHandle file, std::uint64_t length) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(length);
    if (!SetFilePointerEx(handle_of(file), at, nullptr, FILE_BEGIN)) return last_error();
    if (!SetEndOfFile(handle_of(file))) return last_error();
    return {};
}

Expected<void, FileError> set_permissions(FileHandle, std::uint32_t) {
    // No permission bits on Windows; a new file takes its folder's access list.
    return {};
}

Expected<void, FileError> sync_file(FileHandle file) {
    if (!FlushFileBuffers(handle_of(file))) return last_error();
    return {};
}

Expected<void, FileError> close_file(FileHandle file) {
    if (!CloseHandle(handle_of(file))) return last_error();
    return {};
}

Expected<void, FileError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Write-through: the call returns only once the rename is on the disk.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return last_error();
    }
    return {};
}

Expected<void, FileError> remove_file(const std::filesystem::path& path) {
    if (!DeleteFileW(path.c_str())) return last_error();
    return {};
}

void sync_folder(const std::filesystem::path&) {
    // MOVEFILE_WRITE_THROUGH already made the rename durable.
}

}  // namespace kelvane::platform
