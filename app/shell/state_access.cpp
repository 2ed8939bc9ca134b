#include "app/shell/state_access.hpp"

#include "platform/console/diagnostics.hpp"

namespace kelvane::shell {

StateLookup app_state_lookup(const AppHandle& app) {
    return [app]() -> AppState* { return find_state<AppState>(app); };
}

AppState& registered_app_state(const AppHandle& app, std::string_view caller) {
    return registered_state(app_state_lookup(app), caller);
}

RotationControl& registered_rotation_control(const AppHandle& app, std::string_view caller) {
    RotationControl* control = find_state<RotationControl>(app);
    if (!control) broken_invariant(caller, "rotation control is not registered");
    return *control;
}

void broken_invariant(std::string_view caller, std::string_view what) {
    std::string line(caller);
    line += ": ";
    line += what;
    platform::abort_with_line(line);
}

}  // namespace kelvane::shell
