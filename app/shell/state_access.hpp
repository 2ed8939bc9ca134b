#pragma once

// How the handlers reach what the setup step registered. Every handler runs
// after the setup step, so finding nothing is a broken invariant: one line on
// the standard error stream, then the program stops.

#include "app/core/app_state.hpp"
#include "app/core/rotation.hpp"
#include "app/core/state_lookup.hpp"
#include "platform/shell/shell.hpp"

#include <string>
#include <string_view>

namespace kelvane::shell {

// What is registered of this type, or null, for a caller to which finding
// none is no fault.
template <class T>
T* find_state(const AppHandle& app) {
    return app.registry ? app.registry->try_state<T>() : nullptr;
}

// Looks AppState up in the registry through its own copy of the handle, so
// it may be kept by a worker thread for the whole run.
StateLookup app_state_lookup(const AppHandle& app);

// The registered AppState; none found is fatal, the line naming the caller.
AppState& registered_app_state(const AppHandle& app, std::string_view caller);

// The registered rotation control; none found is fatal.
RotationControl& registered_rotation_control(const AppHandle& app, std::string_view caller);

// "<caller>: <what>" on the standard error stream, then abort.
[[noreturn]] void broken_invariant(std::string_view caller, std::string_view what);

}  // namespace kelvane::shell
