#include "platform/console/diagnostics.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <string>
#include <unistd.h>

namespace kelvane::platform {

namespace {

std::mutex& stream_mutex() {
    static std::mutex m;
    return m;
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the
// program; the signal is held back on this thread for the write and, if the
// write raised it, taken off again.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &previous_) == 0;
        sigset_t pending;
        already_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeHeld() {
        if (!blocked_) return;
        if (raised_ && !already_pending_) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

    void note_raised() { raised_ = true; }

private:
    sigset_t pipe_{};
    sigset_t previous_{};
    bool blocked_ = false;
    bool already_pending_ = false;
    bool raised_ = false;
};

}  // namespace

void write_diagnostic_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');

    const int saved_errno = errno;
    std::lock_guard<std::mutex> lock(stream_mutex());
    SigpipeHeld held;
    std::string_view rest = line;
    // The whole line goes in one write; the loop only continues a write the
    // kernel cut short, still under the lock so no other line gets between.
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EPIPE) held.note_raised();
            break;
        }
        if (n == 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    errno = saved_errno;
}

}  // namespace kelvane::platform
