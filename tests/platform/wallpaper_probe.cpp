// Runs one wallpaper operation through the core in a process of its own, so
// each case gets a GSettings backend chosen afresh from its environment.
//
//   wallpaper_probe get            prints "ok <text>" or "error <display text>"
//   wallpaper_probe set <text>     prints "ok" or "error <display text>"
//   wallpaper_probe current        prints "present <path>" or "absent"
//   wallpaper_probe apply <path>   sets the path from a worker thread while
//                                  the main thread is blocked waiting for it

#include "app/core/wallpaper.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvane;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "get" && argc == 2) {
        const Expected<std::string, WallpaperError> text = get_desktop_wallpaper();
        print(text ? "ok " + *text : "error " + display_text(text.error()));
    } else if (mode == "set" && argc == 3) {
        const Expected<void, WallpaperError> result = set_desktop_wallpaper(argv[2]);
        print(result ? std::string("ok") : "error " + display_text(result.error()));
    } else if (mode == "current" && argc == 2) {
        const std::optional<std::filesystem::path> path = current_wallpaper();
        print(path ? "present " + path->native() : std::string("absent"));
    } else if (mode == "apply" && argc == 3) {
        const std::filesystem::path path(argv[2]);
        std::thread worker([&path] { apply_wallpaper(path); });
        worker.join();
        print("done");
    } else {
        std::fprintf(stderr, "usage: wallpaper_probe get | set <text> | current | apply <path>\n");
        return 64;
    }
    return 0;
}
