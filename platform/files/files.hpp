#pragma once

// Low-level file operations, one system call (or a short fixed sequence) each,
// so that callers can build whole-file reads and crash-safe replacement on
// top of them, and tests can make any single step fail.

#include "base/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::platform {

// What a caller may need to tell apart; everything else is `other`.
enum class FileErrorKind {
    not_found,       // the path does not exist
    already_exists,  // an exclusive create met an existing name
    access_denied,   // refused: permissions or a read-only file system
    other,
};

struct FileError {
    FileErrorKind kind = FileErrorKind::other;
    std::string text;  // the error's own text, "Permission denied (os error 13)"
};

// The error for a system error code (errno, GetLastError).
FileError file_error_from_code(int code);

// The text of the error for a path that names a pipe, a device or a socket
// where a file was meant: something without a size that a read may wait on
// for ever or never finish, and that a replacing rename must not destroy.
inline constexpr std::string_view kNotRegularFileText = "not a regular file";
inline FileError not_regular_file_error() { return {FileErrorKind::other, std::string(kNotRegularFileText)}; }

enum class FileKind { regular, directory, symlink, other };

// Which file or folder a path finally names: device and inode on POSIX,
// volume serial number and file index on Windows. Two paths with the same
// identity reach the same thing, whatever links they went through.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileInfo {
    FileKind kind = FileKind::regular;
    // Permission bits (07777) where the system has them; nothing on Windows.
    std::optional<std::uint32_t> permissions;
    // Where the system gave it with the metadata (always from examine_path).
    std::optional<FileIdentity> identity;
};

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;

// Metadata of what the path names, following symbolic links.
Expected<FileInfo, FileError> examine_path(const std::filesystem::path& path);
// Metadata of the path itself: a symbolic link is reported as one.
Expected<FileInfo, FileError> examine_link(const std::filesystem::path& path);
// The target a symbolic link points to, as stored (maybe relative to the
// link's folder). On Windows the fully resolved final path.
Expected<std::filesystem::path, FileError> read_link(const std::filesystem::path& path);

// What a folder listing says an entry is, without following links; unknown
// where the file system does not tell (the entry must then be examined).
enum class EntryKind : unsigned char { unknown, regular, directory, symlink, other };

struct FolderEntry {
    std::size_t name_offset = 0;  // into FolderListing::names
    std::size_t name_length = 0;
    EntryKind kind = EntryKind::unknown;
};

// A folder's whole listing, read at once so that no handle stays open while
// a caller walks into sub-folders. Names are kept back to back in one buffer,
// in the file system's own order, never "." or "..".
struct FolderListing {
    using Name = std::basic_string_view<std::filesystem::path::value_type>;

    std::filesystem::path::string_type names;
    std::vector<FolderEntry> entries;
    // A read that failed part-way: it comes after `entries`, and the rest of
    // the folder was never listed.
    std::optional<FileError> error;

    Name name_of(const FolderEntry& entry) const { return Name(names).substr(entry.name_offset, entry.name_length); }
    void add(Name name, EntryKind kind) {
        entries.push_back({names.size(), name.size(), kind});
        names.append(name);
    }
};

// Opens the folder, reads all its entries and closes it again. Fails only
// when the folder cannot be opened; a later failure is the listing's error.
Expected<FolderListing, FileError> list_folder(const std::filesystem::path& path);

// The whole content of a regular file, as bytes: no more than the size it
// had when it was opened. Anything else is refused without waiting (a pipe,
// a device; a folder with the system's own error).
Expected<std::string, FileError> read_whole_file(const std::filesystem::path& path);
// Whether this process may write the file (its permissions, a read-only
// attribute); opens nothing.
Expected<void, FileError> check_writable(const std::filesystem::path& path);

// Creates a file that must not exist yet, for writing, with the permission
// bits given (0777 at most) less the umask; Windows has no such bits.
Expected<FileHandle, FileError> create_new_file(const std::filesystem::path& path, std::uint32_t permissions);
// Opens an existing file for writing at offset 0, without truncating it.
Expected<FileHandle, FileError> open_for_overwrite(const std::filesystem::path& path);
// Sets aside room on the disk for the first length bytes of the file, so
// that writing them later cannot run out of space. The file's length and
// content stay as they are; a file system that cannot reserve is an error.
Expected<void, FileError> reserve_space(FileHandle file, std::uint64_t length);
// Writes all of data at the current offset (short writes are continued).
Expected<void, FileError> write_all(FileHandle file, std::string_view data);
Expected<void, FileError> truncate_file(FileHandle file, std::uint64_t length);
Expected<void, FileError> set_permissions(FileHandle file, std::uint32_t permissions);
// Flushes the file's data and metadata to the device.
Expected<void, FileError> sync_file(FileHandle file);
Expected<void, FileError> close_file(FileHandle file);

// Renames from over to, replacing to if it exists, in one step.
Expected<void, FileError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);
Expected<void, FileError> remove_file(const std::filesystem::path& path);
// Makes a rename in the folder durable where the system needs that; best
// effort, failures are ignored.
void sync_folder(const std::filesystem::path& folder);

}  // namespace kelvane::platform
