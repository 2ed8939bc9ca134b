// Started by the standard streams test with some of descriptors 0 to 2
// closed and a report pipe on descriptor 3: puts /dev/null on the closed
// ones, opens the file named by its argument, and reports where the file
// landed and what each standard descriptor is.

#include "platform/process/standard_streams.hpp"

#include <fcntl.h>
#include <limits.h>
#include <string>
#include <unistd.h>

namespace {

constexpr int kReport = 3;

void report(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(kReport, text.data(), text.size());
}

std::string describe(int fd) {
    char target[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) return "closed";
    const int flags = fcntl(fd, F_GETFL);
    const int fd_flags = fcntl(fd, F_GETFD);
    std::string mode = (flags & O_ACCMODE) == O_RDWR ? "rw" : (flags & O_ACCMODE) == O_WRONLY ? "w" : "r";
    return std::string(target, static_cast<std::size_t>(n)) + " " + mode +
           ((fd_flags & FD_CLOEXEC) ? " cloexec" : "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    kelvane::platform::open_null_on_closed_standard_streams();
    const int file = open(argv[1], O_RDONLY | O_CLOEXEC);
    report("opened " + std::to_string(file));
    for (int fd = 0; fd <= 2; ++fd) report("fd " + std::to_string(fd) + " " + describe(fd));
    return 0;
}
