#pragma once

// The one handler of the page's commands: picks the command by its name,
// reads its argument, calls its body and answers the call.

#include "platform/shell/shell.hpp"

namespace kelvane::shell {

// Answers the call exactly once before it returns: resolved with the body's
// answer as JSON, or rejected with a JSON string (an unknown name, a missing
// or malformed argument, or the body's own error text).
void dispatch_frontend_command(PageCall call);

}  // namespace kelvane::shell
