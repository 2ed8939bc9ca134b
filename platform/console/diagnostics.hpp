#pragma once

// Diagnostic lines on the standard error stream.

#include <string_view>

namespace kelvane::platform {

// Writes text and one line feed to the standard error stream in one write,
// so lines from different threads never mix. With no stream, or when the
// write fails, the line is dropped: a diagnostic never stops its caller.
void write_diagnostic_line(std::string_view text);

}  // namespace kelvane::platform
