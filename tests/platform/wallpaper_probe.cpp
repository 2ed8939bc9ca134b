// Runs one wallpaper operation through the core in a process of its own, so
// each case gets a GSettings backend chosen afresh from its environment.
//
//   wallpaper_probe get            prints "ok <text>" or "error <display text>"
//   wallpaper_probe set <text>     prints "ok" or "error <display text>"
//   wallpaper_probe current        prints "present <path>" or "absent"
//   wallpaper_probe apply <path>   sets the path from a worker thread while
//                                  the main thread is blocked waiting for it
//   wallpaper_probe rotate <a> <b> <c>
//                                  runs the real rotation task, interval 1 s,
//                                  list order, until it has set the three and,
//                                  once the schedule turns inactive, restored
//                                  the start-up wallpaper; prints each set and
//                                  what the setting then holds
//   wallpaper_probe rotate-every <seconds> <a> <b> ...
//                                  the same at another interval
//   wallpaper_probe restore <path>
//                                  reads the start-up wallpaper, sets the
//                                  path, prints "rotated <what is now set>",
//                                  then puts the start-up wallpaper back
//   wallpaper_probe stress <seconds> <a> <b>
//                                  sets a and b in turn from a worker thread
//                                  as fast as it can, while the main thread
//                                  runs the main loop and reads the toolkit's
//                                  own settings, as the program does; prints
//                                  "sets N" and what the setting then holds

#include "app/core/rotation.hpp"
#include "app/core/wallpaper.hpp"

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each line goes out whole at once: a caller may be watching as it comes.
void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int rotate(std::uint64_t interval, const std::vector<std::filesystem::path>& images) {
    using namespace kelvane;
    AppConfig config = default_app_config();
    config.interval = interval;
    config.random = false;
    config.fileTargets = images;
    AppState state(current_wallpaper(), config);

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t sets = 0;
    std::atomic<bool> stop{false};
    const auto start = std::chrono::steady_clock::now();

    RotationHooks hooks = real_rotation_hooks();
    hooks.apply = [&](const std::filesystem::path& p) {
        apply_wallpaper(p);
        const auto stored = get_desktop_wallpaper();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::lock_guard lock(mutex);
        print("set " + p.native() + " | stored " + (stored ? *stored : "error " + stored.error()) +
              " | at " + std::to_string(ms.count()) + " ms");
        ++sets;
        changed.notify_all();
    };
    std::thread task([&] { wallpaper_rotation_loop([&]() -> AppState* { return stop ? nullptr : &state; }, hooks); });

    auto wait_for = [&](std::size_t n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10 + interval * images.size()), [&] { return sets >= n; });
    };
    bool ok = wait_for(images.size());
    // What a save that allows no weekday does: the schedule turns inactive
    // and the task is woken.
    state.current_config.lock()->weekly = std::vector<std::string>{};
    state.config_changed.fire();
    ok = ok && wait_for(images.size() + 1);
    stop = true;
    state.config_changed.fire();
    task.join();
    return ok ? 0 : 1;
}

// Every set writes the settings file, so every set makes a keyfile backend
// reload it from its file monitor: the reloads race the next set unless the
// two never share a backend or a thread.
int stress(int seconds, const std::filesystem::path (&images)[2]) {
    using namespace kelvane;
    std::atomic<bool> stop{false};
    long sets = 0;
    std::thread worker([&] {
        while (!stop) apply_wallpaper(images[sets++ % 2]);
    });
    GSettings* toolkit = g_settings_new("org.gnome.desktop.background");
    const gint64 end = g_get_monotonic_time() + gint64{seconds} * 1'000'000;
    while (g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, FALSE);
        g_free(g_settings_get_string(toolkit, "picture-uri"));
    }
    stop = true;
    worker.join();
    g_object_unref(toolkit);
    const auto stored = get_desktop_wallpaper();
    print("sets " + std::to_string(sets));
    print(stored ? "stored " + *stored : "error " + stored.error());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kelvane;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "get" && argc == 2) {
        const Expected<std::string, std::string> text = get_desktop_wallpaper();
        print(text ? "ok " + *text : "error " + text.error());
    } else if (mode == "set" && argc == 3) {
        const Expected<void, std::string> result = set_desktop_wallpaper(argv[2]);
        print(result ? std::string("ok") : "error " + result.error());
    } else if (mode == "current" && argc == 2) {
        const std::optional<std::filesystem::path> path = current_wallpaper();
        print(path ? "present " + path->native() : std::string("absent"));
    } else if (mode == "apply" && argc == 3) {
        const std::filesystem::path path(argv[2]);
        std::thread worker([&path] { apply_wallpaper(path); });
        worker.join();
        print("done");
    } else if (mode == "restore" && argc == 3) {
        const std::optional<std::filesystem::path> startup = current_wallpaper();
        apply_wallpaper(argv[2]);
        const Expected<std::string, std::string> now = get_desktop_wallpaper();
        print(now ? "rotated " + *now : "error " + now.error());
        if (startup) apply_wallpaper(*startup);
    } else if (mode == "stress" && argc == 5) {
        return stress(std::stoi(argv[2]), {argv[3], argv[4]});
    } else if (mode == "rotate" && argc >= 3) {
        return rotate(1, std::vector<std::filesystem::path>(argv + 2, argv + argc));
    } else if (mode == "rotate-every" && argc >= 4) {
        return rotate(std::stoull(argv[2]), std::vector<std::filesystem::path>(argv + 3, argv + argc));
    } else {
        std::fprintf(stderr, "usage: wallpaper_probe get | set <text> | current | apply <path>\n");
        return 64;
    }
    return 0;
}
