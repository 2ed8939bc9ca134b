/*
 * Writes the line before ending the process, since neither ending returns.
 */
#include "platform/console/diagnostics.hpp"

#include <cstdlib>

namespace kelvane::platform {

void abort_with_line(std::string_view line) {
    write_diagnostic_line(line);
    std::abort();
}

void exit_with_line(std::string_view line) {
    write_diagnostic_line(line);
    // Unlike std::abort, this runs atexit handlers and static destructors.
    std::exit(EXIT_FAILURE);
}

}  // namespace kelvane::platform
