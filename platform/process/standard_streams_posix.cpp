#include "platform/process/standard_streams.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kelvane::platform {

void open_null_on_closed_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower numbers are open by now, so open gives this one. Not
        // close-on-exec: a child started later gets it as a standard stream.
        if (open("/dev/null", O_RDWR) < 0) return;
    }
}

}  // namespace kelvane::platform
