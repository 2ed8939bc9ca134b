#include "platform/process/standard_streams.hpp"

namespace kelvane::platform {

// Nothing to do on Windows: a file the program opens gets a new handle, never
// one of the standard handles, and diagnostics are written to the standard
// error handle itself (none: the line goes nowhere). The C runtime keeps its
// descriptors 0 to 2 reserved from the start even when they have no handle,
// so no file it opens takes one of them either.
void open_null_on_closed_standard_streams() {}

}  // namespace kelvane::platform
