#include "app/core/state_lookup.hpp"

#include "platform/console/diagnostics.hpp"

#include <string>

namespace kelvane {

AppState& registered_state(const StateLookup& lookup, std::string_view caller) {
    AppState* state = lookup ? lookup() : nullptr;
    if (!state) {
        std::string line(caller);
        line += ": shared state is not registered";
        // The file is written already but memory cannot follow it; carrying
        // on would leave the two out of step for the rest of the run.
        platform::abort_with_line(line);
    }
    return *state;
}

}  // namespace kelvane
