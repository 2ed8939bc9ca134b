#pragma once

// One running program per folder. Two programs started from one folder
// would both write its config.json, and the second would take the first's
// rotated image for the user's own wallpaper; so a start from the folder of
// a running program asks that program to show its window and ends, before it
// reads the settings or the wallpaper or makes a window or a tray icon.

#include "platform/process/single_start.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace kelvane::shell {

// How long a later start waits for the running program's answer.
inline constexpr std::chrono::milliseconds kHandOverTimeout{5000};

struct StartDecision {
    // For a start that runs: its claim on the folder, held for the whole run
    // (none when the claim could not be made at all).
    std::unique_ptr<platform::FolderClaim> claim;
    // For a start that ends here: its exit code.
    std::optional<int> exit_code;
};

// Claims the folder for this run. When another program holds it, asks that
// one to show its window and gives exit code 0 once it is shown; anything
// else (no answer within timeout, a refusal, another user's program) is one
// line on the standard error stream and exit code 1. A claim that cannot be
// made at all is one line too, and the start goes on.
StartDecision claim_folder_or_hand_over(const std::filesystem::path& folder,
                                        std::chrono::milliseconds timeout = kHandOverTimeout);

// The same for the folder that holds config.json. Without one (no executable
// path) nothing is claimed: the start-up load stops the program with its own
// line.
StartDecision claim_program_folder_or_hand_over();

}  // namespace kelvane::shell
