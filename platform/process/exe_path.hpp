#pragma once

// The path of the running executable.

#include "base/expected.hpp"

#include <filesystem>
#include <string>

namespace kelvane::platform {

// The executable's full path, or the system error's own text
// ("No such file or directory (os error 2)").
Expected<std::filesystem::path, std::string> executable_path();

}  // namespace kelvane::platform
