#pragma once

// One running program per folder. The first start from a folder claims it
// for the rest of its run; a later start from the same folder finds the claim
// taken and asks the holder to show its window instead of running beside it.
// The claim is keyed to the folder's path, so programs started from other
// folders are independent, and it needs no session bus.
//
// On Linux the claim is an abstract Unix socket named after a SHA-256 of the
// folder's path: binding the name is the claim, the kernel releases it when
// the process ends however it ends, and the holder answers show requests on
// it. On Windows it is a named mutex in the session's namespace; the Windows
// program has no window yet, so there the holder answers no requests.

#include "base/expected.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kelvane::platform {

// Shows the holder's window for a later start: nothing when it is shown,
// otherwise the reason it is not (one line of text).
using ShowHandler = std::function<Expected<void, std::string>()>;

class FolderClaim {
public:
    struct Impl;
    explicit FolderClaim(std::unique_ptr<Impl> impl);
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;
    // Stops answering and releases the claim.
    ~FolderClaim();

    // Answers the show requests of later starts on a thread of its own, one
    // at a time, from now until the claim goes: a request from a process of
    // the same user calls show there and answers with its result; one from
    // another user is refused without calling it. Called at most once.
    void serve(ShowHandler show);

private:
    std::unique_ptr<Impl> impl_;
};

struct ClaimFailure {
    // Another process holds the folder's claim.
    bool taken = false;
    // Otherwise: the system error's own text.
    std::string error;
};

// Claims the folder for this process.
Expected<std::unique_ptr<FolderClaim>, ClaimFailure> claim_folder(const std::filesystem::path& folder);

struct ShowRequestError {
    enum class Kind {
        not_held,     // nobody holds the claim (any more, or not yet serving)
        no_answer,    // the holder did not answer in time
        other_user,   // the holder runs as another user; detail: its user id
        refused,      // the holder refused the request; detail: its reason
        not_shown,    // the holder could not show its window; detail: why
        unreachable,  // the request could not be made; detail: the system error's own text
    };
    Kind kind = Kind::not_held;
    std::string detail;
};

// Asks the process that holds the folder's claim to show its window, and
// waits up to timeout for its answer.
Expected<void, ShowRequestError> request_show(const std::filesystem::path& folder,
                                              std::chrono::milliseconds timeout);

}  // namespace kelvane::platform
