#include "app/shell/single_start.hpp"

#include "app/core/config_file.hpp"
#include "platform/console/diagnostics.hpp"
#include "platform/paths/path_text.hpp"

#include <algorithm>
#include <string>
#include <thread>

namespace kelvane::shell {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = platform::ShowRequestError::Kind;

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

std::string hand_over_failure(const std::filesystem::path& folder, const platform::ShowRequestError& error,
                              std::chrono::milliseconds timeout) {
    const std::string running = "kelvane is already running from " + platform::path_text_form(folder);
    switch (error.kind) {
        case Kind::other_user:
            return running + " as another user" + (error.detail.empty() ? "" : " (uid " + error.detail + ")");
        case Kind::refused:
            return running + " and refused to show its window: " + error.detail;
        case Kind::not_shown:
            return running + " and could not show its window: " + error.detail;
        case Kind::unreachable:
            return running + " and cannot be asked to show its window: " + error.detail;
        case Kind::not_held:
        case Kind::no_answer:
            break;
    }
    return running + " and did not answer within " + duration_text(timeout);
}

}  // namespace

StartDecision claim_folder_or_hand_over(const std::filesystem::path& folder, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto claim = platform::claim_folder(folder);
        if (claim) return {std::move(claim).value(), std::nullopt};
        if (!claim.error().taken) {
            // Refusing to start over the guard itself would be worse than
            // the chance of a second program.
            platform::write_diagnostic_line("cannot tell whether kelvane is already running from " +
                                            platform::path_text_form(folder) + ": " + claim.error().error +
                                            "; starting all the same");
            return {};
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        auto shown = platform::request_show(folder, std::max(left, std::chrono::milliseconds(0)));
        if (shown) return {nullptr, 0};
        // The holder ended meanwhile, or has not begun to listen: claim again.
        if (shown.error().kind == Kind::not_held && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        platform::write_diagnostic_line(hand_over_failure(folder, shown.error(), timeout));
        return {nullptr, 1};
    }
}

StartDecision claim_program_folder_or_hand_over() {
    const auto config = config_file_path();
    if (!config) return {};
    return claim_folder_or_hand_over(config->parent_path());
}

}  // namespace kelvane::shell
