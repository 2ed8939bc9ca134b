#include "platform/process/single_start.hpp"

#include "platform/process/os_error.hpp"

#include <glib.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

namespace kelvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

// One line each way: the request, then the holder's answer.
constexpr std::string_view kShowRequest = "show";
constexpr std::string_view kShownAnswer = "shown";
constexpr std::string_view kRefusedAnswer = "refused ";
constexpr std::string_view kNotShownAnswer = "not-shown ";
// A start that connects and says nothing holds the holder up no longer.
constexpr std::chrono::milliseconds kRequestWait{1000};
constexpr std::size_t kLongestLine = 4096;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

// "kelvane-" and the SHA-256 of the folder's path bytes, in the abstract
// namespace (a leading NUL): no file to leave behind, and the name is free
// again once the last socket bound to it is closed.
SocketAddress folder_address(const std::filesystem::path& folder) {
    const std::string& text = folder.native();
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()),
                                                text.size());
    const std::string name = "kelvane-" + std::string(digest);
    g_free(digest);
    SocketAddress a;
    a.address.sun_family = AF_UNIX;
    std::memcpy(a.address.sun_path + 1, name.data(), name.size());
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

// The user the other end of a connection runs as (for a listening socket's
// peer: the user that made it listen).
std::optional<uid_t> peer_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::nullopt;
    return peer.uid;
}

int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

enum class ReadEnd { line, timed_out, closed };

// Reads up to the first line feed (not included) before the deadline.
ReadEnd read_line(int fd, Clock::time_point deadline, std::string& line) {
    line.clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return ReadEnd::timed_out;
        char buffer[256];
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return ReadEnd::closed;
        line.append(buffer, static_cast<std::size_t>(n));
        if (const auto end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            return ReadEnd::line;
        }
        if (line.size() > kLongestLine) return ReadEnd::closed;
    }
}

// Without SIGPIPE: a peer that has gone is an error here, not the end of the
// program.
bool send_line(int fd, std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    line.push_back('\n');
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

struct FolderClaim::Impl {
    Descriptor stop;  // an eventfd that tells the server to end
    Descriptor listener;
    std::thread server;

    explicit Impl(Descriptor stop_signal) : stop(std::move(stop_signal)) {}
    ~Impl() {
        if (server.joinable()) {
            const std::uint64_t one = 1;
            (void)!write(stop.get(), &one, sizeof one);
            server.join();
        }
    }

    void run(const ShowHandler& show) {
        for (;;) {
            pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            const int fd = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors, say: the connection waits in the queue.
                if (errno != EINTR && errno != ECONNABORTED) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            const Descriptor connection(fd);
            answer(connection.get(), show);
        }
    }

    static void answer(int fd, const ShowHandler& show) {
        std::string request;
        if (read_line(fd, Clock::now() + kRequestWait, request) != ReadEnd::line || request != kShowRequest) return;
        // A start that gave up waiting (this program was stopped, say) has
        // said what it had to say already: its window is not shown late.
        pollfd hung_up{fd, POLLRDHUP, 0};
        if (poll(&hung_up, 1, 0) == 1 && (hung_up.revents & (POLLRDHUP | POLLHUP)) != 0) return;
        const std::optional<uid_t> user = peer_user(fd);
        if (!user || *user != geteuid()) {
            send_line(fd, std::string(kRefusedAnswer) + "the request came from another user");
            return;
        }
        const Expected<void, std::string> shown = show();
        send_line(fd, shown ? std::string(kShownAnswer) : std::string(kNotShownAnswer) + shown.error());
    }
};

FolderClaim::FolderClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FolderClaim::~FolderClaim() = default;

void FolderClaim::serve(ShowHandler show) {
    if (impl_->server.joinable()) return;
    impl_->server = std::thread([impl = impl_.get(), show = std::move(show)] { impl->run(show); });
}

Expected<std::unique_ptr<FolderClaim>, ClaimFailure> claim_folder(const std::filesystem::path& folder) {
    const auto fail = [] { return unexpected(ClaimFailure{false, os_error_text(errno)}); };
    // The server's stop is made first, so that a claim is made whole or not
    // at all: a held name whose server cannot be stopped is never served.
    Descriptor stop(eventfd(0, EFD_CLOEXEC));
    if (!stop) return fail();
    auto impl = std::make_unique<FolderClaim::Impl>(std::move(stop));
    // Close-on-exec, so that no child keeps the name once this process ends.
    impl->listener = Descriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl->listener) return fail();
    const SocketAddress a = folder_address(folder);
    if (bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
        if (errno == EADDRINUSE) return unexpected(ClaimFailure{true, {}});
        return fail();
    }
    // Until the server runs, requests wait in the queue.
    if (listen(impl->listener.get(), 16) != 0) return fail();
    return std::make_unique<FolderClaim>(std::move(impl));
}

Expected<void, ShowRequestError> request_show(const std::filesystem::path& folder,
                                              std::chrono::milliseconds timeout) {
    using Kind = ShowRequestError::Kind;
    const auto deadline = Clock::now() + timeout;
    const auto error = [](Kind kind, std::string detail = {}) {
        return unexpected(ShowRequestError{kind, std::move(detail)});
    };
    const Descriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return error(Kind::unreachable, os_error_text(errno));
    // A holder whose queue is full makes connect wait, at most this long
    // (never 0, which would be no limit).
    const auto wait = std::max(std::chrono::duration_cast<std::chrono::microseconds>(timeout),
                               std::chrono::microseconds(1000));
    timeval limit{static_cast<time_t>(wait.count() / 1'000'000), static_cast<suseconds_t>(wait.count() % 1'000'000)};
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const SocketAddress a = folder_address(folder);
    while (connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
        if (errno == EINTR) continue;
        // Nobody has the name bound, or its holder does not listen yet.
        if (errno == ECONNREFUSED) return error(Kind::not_held);
        if (errno == EAGAIN) return error(Kind::no_answer);
        return error(Kind::unreachable, os_error_text(errno));
    }
    // Nothing goes to a program of another user: it could be anyone's.
    const std::optional<uid_t> holder = peer_user(fd.get());
    if (!holder) return error(Kind::unreachable, os_error_text(errno));
    if (*holder != geteuid()) return error(Kind::other_user, std::to_string(*holder));
    if (!send_line(fd.get(), kShowRequest)) return error(Kind::not_held);
    std::string answer;
    switch (read_line(fd.get(), deadline, answer)) {
        case ReadEnd::timed_out:
            return error(Kind::no_answer);
        case ReadEnd::closed:
            // The holder went away while the request waited.
            return error(Kind::not_held);
        case ReadEnd::line:
            break;
    }
    if (answer == kShownAnswer) return {};
    if (answer.starts_with(kRefusedAnswer)) return error(Kind::refused, answer.substr(kRefusedAnswer.size()));
    if (answer.starts_with(kNotShownAnswer)) return error(Kind::not_shown, answer.substr(kNotShownAnswer.size()));
    return error(Kind::unreachable, "the answer \"" + answer + "\" is not understood");
}

}  // namespace kelvane::platform
