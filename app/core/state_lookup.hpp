#pragma once

// How the page commands find the shared state: the shell's registry fills
// the lookup. Every command runs after the setup step registered the state,
// so a lookup that finds nothing is a broken invariant.

#include "app/core/app_state.hpp"

#include <functional>
#include <string_view>

namespace kelvane {

using StateLookup = std::function<AppState*()>;

// The registered state. Finding none prints one line naming the caller and
// aborts the program.
AppState& registered_state(const StateLookup& lookup, std::string_view caller);

}  // namespace kelvane
