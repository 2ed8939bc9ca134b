#pragma once

// Diagnostic lines on the standard error stream.

#include <string_view>

namespace kelvane::platform {

// Writes text and one line feed to the standard error stream in one write,
// so lines from different threads never mix. With no stream, or when the
// write fails, the line is dropped: a diagnostic never stops its caller.
void write_diagnostic_line(std::string_view text);

// The line as write_diagnostic_line writes it, then std::abort: for a broken
// invariant, where carrying on could do harm.
[[noreturn]] void abort_with_line(std::string_view line);

// The line as write_diagnostic_line writes it, then std::exit with status 1:
// for a start that cannot go on, which is no fault of the program's.
[[noreturn]] void exit_with_line(std::string_view line);

}  // namespace kelvane::platform
