#pragma once

// For the tests of the folder claim: a claim's and a show request's
// outcomes as text, and (on
// POSIX) child processes that hold a claim until they are killed or run as
// another user.

#include "platform/process/single_start.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelvane::testing_support {

inline std::string claim_text(const Expected<std::unique_ptr<platform::FolderClaim>, platform::ClaimFailure>& claim) {
    if (claim) return "claimed";
    return claim.error().taken ? "taken" : "failed: " + claim.error().error;
}

inline std::string show_request_text(const Expected<void, platform::ShowRequestError>& shown) {
    using Kind = platform::ShowRequestError::Kind;
    if (shown) return "shown";
    const std::string& detail = shown.error().detail;
    switch (shown.error().kind) {
        case Kind::not_held:
            return "not held";
        case Kind::no_answer:
            return "no answer";
        case Kind::other_user:
            return "other user " + detail;
        case Kind::refused:
            return "refused: " + detail;
        case Kind::not_shown:
            return "not shown: " + detail;
        case Kind::unreachable:
            return "unreachable: " + detail;
    }
    return "?";
}

#ifndef _WIN32

// A child process that runs a task (as another user, when given one),
// reports the task's line and stays until it is killed.
class Forked {
public:
    explicit Forked(const std::function<std::string()>& task, std::optional<uid_t> user = std::nullopt) {
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            close(report[0]);
            if (user && (setgid(*user) != 0 || setuid(*user) != 0)) _exit(3);
            const std::string line = task() + "\n";
            (void)!write(report[1], line.data(), line.size());
            for (;;) pause();
        }
        close(report[1]);
        report_ = report[0];
    }
    Forked(const Forked&) = delete;
    Forked& operator=(const Forked&) = delete;
    ~Forked() {
        end();
        close(report_);
    }

    // The task's line, or "(none)" when none came in time.
    std::string line() {
        std::string text;
        for (;;) {
            pollfd p{report_, POLLIN, 0};
            char c;
            if (poll(&p, 1, 10'000) <= 0 || read(report_, &c, 1) != 1) return "(none)";
            if (c == '\n') return text;
            text.push_back(c);
        }
    }
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int report_ = -1;
};

// Claims the folder for the rest of a child's life (which ends in pause()),
// serving with show when given one; gives claim_text's text.
inline std::string hold(const std::filesystem::path& folder, platform::ShowHandler show = nullptr) {
    auto claim = platform::claim_folder(folder);
    if (!claim) return claim_text(claim);
    platform::FolderClaim* held = claim->release();
    if (show) held->serve(std::move(show));
    return "claimed";
}

#endif

}  // namespace kelvane::testing_support
