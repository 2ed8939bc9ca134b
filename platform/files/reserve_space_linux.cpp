#include "platform/files/files.hpp"

#include <cerrno>
#include <fcntl.h>

namespace kelvane::platform {

Expected<void, FileError> reserve_space(FileHandle file, std::uint64_t length) {
    // fallocate refuses an empty range; there is nothing to set aside.
    if (length == 0) return {};
    // FALLOC_FL_KEEP_SIZE: the blocks are allocated but the file keeps its
    // length and bytes, so a failure here, or a crash after it, leaves the
    // file exactly as it was (plain posix_fallocate would lengthen it with
    // zeros first).
    while (::fallocate(static_cast<int>(file), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) return unexpected(file_error_from_code(errno));
    }
    return {};
}

}  // namespace kelvane::platform
