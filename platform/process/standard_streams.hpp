#pragma once

// The standard streams a program may be started without.

namespace kelvane::platform {

// Puts /dev/null on each of the standard input, output and error descriptors
// that is closed, so that no file the program opens later takes one of their
// numbers and receives its diagnostics. Call it first in main, before
// anything opens a file. Descriptors that are open are left as they are.
void open_null_on_closed_standard_streams();

}  // namespace kelvane::platform
