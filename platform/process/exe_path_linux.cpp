#include "platform/process/exe_path.hpp"

#include "platform/files/files.hpp"

namespace kelvane::platform {

Expected<std::filesystem::path, std::string> executable_path() {
    // /proc/self/exe is a link the kernel resolves: started through a
    // symbolic link, this gives the real file's path, where the Windows call
    // gives the path the program was started by. Linux appends " (deleted)"
    // when the file has been removed since the start.
    auto target = read_link("/proc/self/exe");
    if (!target) return unexpected(target.error().text);
    return std::move(target).value();
}

}  // namespace kelvane::platform
