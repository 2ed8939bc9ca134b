#include "platform/files/files.hpp"

#include "platform/process/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvane::platform {

namespace {

// Reads errno, so it must run directly after the failed call; anything in between may overwrite
// the code.
Unexpected<FileError> last_error() { return unexpected(file_error_from_code(errno)); }

// The symlink case can only come from lstat, since stat reports what the link leads to.
FileInfo info_of(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode)) {
        info.kind = FileKind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        info.kind = FileKind::directory;
    } else if (S_ISLNK(st.st_mode)) {
        info.kind = FileKind::symlink;
    } else {
        info.kind = FileKind::other;
    }
    // The mask drops the file type bits: a mode of 0100644 leaves 0644.
    info.permissions = static_cast<std::uint32_t>(st.st_mode & 07777);
    info.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return info;
}

int fd_of(FileHandle file) { return static_cast<int>(file); }

}  // namespace

// Only the kind is merged: EACCES, EPERM and EROFS share access_denied, but the text is still made
// from the original code.
FileError file_error_from_code(int code) {
    FileErrorKind kind = FileErrorKind::other;
    switch (code) {
        case ENOENT: kind = FileErrorKind::not_found; break;
        case EEXIST: kind = FileErrorKind::already_exists; break;
        case EACCES:
        case EPERM:
        case EROFS: kind = FileErrorKind::access_denied; break;
        default: break;
    }
    return {kind, os_error_text(code)};
}

// A link whose target is gone gives not_found here, while examine_link succeeds on the same path.
Expected<FileInfo, FileError> examine_path(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return last_error();
    return info_of(st);
}

Expected<FileInfo, FileError> examine_link(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return last_error();
    return info_of(st);
}

Expected<std::filesystem::path, FileError> read_link(const std::filesystem::path& path) {
    // readlink says nothing about the length beforehand and truncates
    // silently: a result that fills the buffer may be cut, so grow and retry.
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return last_error();
        // With 256 bytes of room, 255 is accepted and exactly 256 is retried with 512. readlink
        // adds no terminator, so the length is passed on explicitly.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

Expected<FolderListing, FileError> list_folder(const std::filesystem::path& path) {
    // opendir refuses an empty path, so it is taken as the current folder.
    DIR* const dir = ::opendir(path.empty() ? "." : path.c_str());
    if (dir == nullptr) return last_error();
    FolderListing listing;
    for (;;) {
        // readdir tells the end from an error only through errno.
        errno = 0;
        const struct dirent* const entry = ::readdir(dir);
        if (entry == nullptr) {
            // The entries read so far are kept and the error travels beside them. The code is
            // taken before closedir can change errno.
            if (errno != 0) listing.error = file_error_from_code(errno);
            break;
        }
        const char* const name = entry->d_name;
        // Skips exactly "." and ".."; names such as ".config" or "..x" are kept. Each test runs
        // only if the one before it leaves more name to look at, so nothing past the terminator is
        // read.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        EntryKind kind = EntryKind::unknown;
        switch (entry->d_type) {
            case DT_REG: kind = EntryKind::regular; break;
            case DT_DIR: kind = EntryKind::directory; break;
            case DT_LNK: kind = EntryKind::symlink; break;
            case DT_UNKNOWN: kind = EntryKind::unknown; break;
            default: kind = EntryKind::other; break;
        }
        // The name is copied because the next readdir may reuse the entry's memory. Adding "ab"
        // and then "cde" gives offsets 0 and 2 in the shared buffer.
        listing.add(FolderListing::Name(name, std::strlen(name)), kind);
    }
    ::closedir(dir);
    return listing;
}

Expected<std::string, FileError> read_whole_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO does not wait for a writer. O_NOCTTY: a
    // terminal named here never becomes this process's own.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return last_error();
    auto refuse = [fd](FileError e) -> Expected<std::string, FileError> {
        ::close(fd);
        return unexpected(std::move(e));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(file_error_from_code(errno));
    // The check is on what was opened, so nothing can be swapped in between.
    if (S_ISDIR(st.st_mode)) return refuse(file_error_from_code(EISDIR));
    if (!S_ISREG(st.st_mode)) return refuse(not_regular_file_error());
    // Back to ordinary reads, in case a file system gives the flag a meaning
    // for its files.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(file_error_from_code(errno));

    // The size at open bounds the read: a file that grows meanwhile (or one
    // that claims less than it hands out) cannot make it run on.
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t filled = 0;
    while (filled < content.size()) {
        const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refuse(file_error_from_code(errno));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    ::close(fd);
    return content;
}

// The answer holds only for the moment of the call; a later open can still fail and needs its own
// check.
Expected<void, FileError> check_writable(const std::filesystem::path& path) {
    // The effective ids decide what open would allow.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return last_error();
    return {};
}

Expected<FileHandle, FileError> create_new_file(const std::filesystem::path& path, std::uint32_t permissions) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions & 0777));
    if (fd < 0) return last_error();
    return FileHandle{fd};
}

// Old bytes past the written part remain: 3 bytes written over a file of 10 leave the last 7,
// until truncate_file cuts them off.
Expected<FileHandle, FileError> open_for_overwrite(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    return FileHandle{fd};
}

// If 4 of 10 bytes are accepted, the next turn offers the other 6. After an error the bytes
// already accepted stay in the file, and empty data succeeds without a call.
Expected<void, FileError> write_all(FileHandle file, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd_of(file), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        // A regular file that accepts nothing is full.
        if (n == 0) return unexpected(file_error_from_code(ENOSPC));
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// A length beyond the end extends the file with zero bytes. The write offset does not move.
Expected<void, FileError> truncate_file(FileHandle file, std::uint64_t length) {
    if (::ftruncate(fd_of(file), static_cast<off_t>(length)) != 0) return last_error();
    return {};
}

// Unlike the mode given at creation, fchmod is not reduced by the umask, so the bits are set
// exactly as passed.
Expected<void, FileError> set_permissions(FileHandle file, std::uint32_t permissions) {
    if (::fchmod(fd_of(file), static_cast<mode_t>(permissions & 07777)) != 0) return last_error();
    return {};
}

Expected<void, FileError> sync_file(FileHandle file) {
    while (::fsync(fd_of(file)) != 0) {
        if (errno != EINTR) return last_error();
    }
    return {};
}

// Whatever the result, the handle must not be used again.
Expected<void, FileError> close_file(FileHandle file) {
    // On Linux the descriptor is gone even when close reports EINTR, so a
    // retry could close someone else's file.
    if (::close(fd_of(file)) != 0 && errno != EINTR) return last_error();
    return {};
}

// Both paths must be on the same file system; otherwise rename fails with EXDEV, which is reported
// as `other`.
Expected<void, FileError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

// Removes a symbolic link itself and leaves its target alone.
Expected<void, FileError> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
}

// An empty folder stands for the current one, which is what parent_path() yields for a bare file
// name.
void sync_folder(const std::filesystem::path& folder) {
    // A rename is a change to the folder; until the folder itself is synced
    // a power cut may bring back the old entry.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    while (::fsync(fd) != 0 && errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace kelvane::platform
