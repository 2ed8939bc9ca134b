#include "app/shell/start_requests.hpp"

#include "app/core/rotation.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/state_access.hpp"

#include <future>
#include <memory>
#include <utility>

namespace kelvane::shell {

Expected<void, std::string> show_window_for_later_start(AppHandle& app) {
    const RotationControl* rotation = find_state<RotationControl>(app);
    if (rotation && rotation->stopped()) return unexpected(std::string("it is ending"));
    std::optional<Window> window = app.window ? app.window(kMainWindowLabel) : std::nullopt;
    if (!window) return unexpected("no window labelled " + std::string(kMainWindowLabel));
    return bring_back(*window);
}

void answer_later_starts(platform::FolderClaim& claim, AppHandle app, std::chrono::milliseconds main_thread_wait) {
    claim.serve([app = std::move(app), main_thread_wait]() -> Expected<void, std::string> {
        using Answer = Expected<void, std::string>;
        if (!app.run_on_main) return unexpected(std::string("it cannot reach its main thread"));
        auto answer = std::make_shared<std::promise<Answer>>();
        std::future<Answer> answered = answer->get_future();
        app.run_on_main([app, answer]() mutable { answer->set_value(show_window_for_later_start(app)); });
        if (answered.wait_for(main_thread_wait) != std::future_status::ready)
            return unexpected(std::string("its main thread did not get to it within ") +
                              std::to_string(main_thread_wait.count()) + " ms");
        return answered.get();
    });
}

}  // namespace kelvane::shell
