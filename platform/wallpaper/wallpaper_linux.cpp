#include "platform/wallpaper/desktop_background.hpp"
#include "platform/wallpaper/glib_handles.hpp"
#include "platform/wallpaper/wallpaper_backend.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

// The Linux wallpaper is the running desktop's own setting. What every
// desktop shares lives here: the file check before a set, and putting the
// start-up setting back exactly as it was read. That setting is the user's
// own, so it goes back whatever it holds (a web address, a file that has
// since gone), while an image of the list is set only when it can be read.

namespace kelvane::platform {

namespace {

constexpr const char* kFileMissing = "The file is missing or cannot be read. (os error 2)";

// Whether the path names a file this process can open for reading. Opening
// does not block on a FIFO, and a folder is no file.
bool names_readable_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

// The first reading of the run is the setup step's: the wallpaper the
// desktop showed at start-up.
struct StartupReading {
    std::string answer;   // what the read gave the program
    std::string setting;  // the desktop's setting text behind it
};

class LinuxWallpaper {
public:
    explicit LinuxWallpaper(DesktopBackground desktop) : desktop_(std::move(desktop)) {}

    Expected<std::string, std::string> get() {
        Expected<std::string, std::string> setting = desktop_.read();
        std::lock_guard lock(mutex_);
        const bool first = !read_once_;
        read_once_ = true;
        if (!setting) return unexpected(setting.error());
        // A setting that names no local file is answered as its own text, so
        // that it can still be put back.
        std::string answer = desktop_.file_of(*setting).value_or(*setting);
        if (first) startup_ = StartupReading{answer, *setting};
        return answer;
    }

    Expected<void, std::string> set(std::string_view text) {
        {
            std::lock_guard lock(mutex_);
            if (startup_ && text == startup_->answer) {
                const std::string setting = startup_->setting;
                return desktop_.write(setting);
            }
        }
        if (text.empty()) return desktop_.write("");
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(text), ec);
        if (ec || !names_readable_file(absolute.native())) return unexpected(std::string(kFileMissing));
        std::optional<std::string> setting = desktop_.setting_for(absolute.native());
        if (!setting) return unexpected(std::string("The wallpaper request is not valid."));
        return desktop_.write(*setting);
    }

private:
    DesktopBackground desktop_;
    std::mutex mutex_;
    bool read_once_ = false;
    std::optional<StartupReading> startup_;
};

DesktopBackground background_of(LinuxDesktop desktop) {
    switch (desktop) {
        case LinuxDesktop::cinnamon:
            return cinnamon_background();
        case LinuxDesktop::mate:
            return mate_background();
        case LinuxDesktop::xfce:
            return xfce_background();
        case LinuxDesktop::plasma:
            return plasma_background();
        case LinuxDesktop::gnome:
            break;
    }
    return gnome_background();
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

WallpaperBackend make_backend() {
    const char* current = g_getenv("XDG_CURRENT_DESKTOP");
    auto wallpaper = std::make_shared<LinuxWallpaper>(background_of(desktop_named_by(current ? current : "")));
    WallpaperBackend backend;
    backend.get = [wallpaper] { return wallpaper->get(); };
    backend.set = [wallpaper](std::string_view text) { return wallpaper->set(text); };
    return backend;
}

}  // namespace

LinuxDesktop desktop_named_by(std::string_view current_desktop) {
    struct Known {
        const char* name;
        LinuxDesktop desktop;
    };
    static constexpr Known known[] = {
        {"GNOME", LinuxDesktop::gnome},       {"Unity", LinuxDesktop::gnome},
        {"Budgie", LinuxDesktop::gnome},      {"Pantheon", LinuxDesktop::gnome},
        {"X-Cinnamon", LinuxDesktop::cinnamon}, {"Cinnamon", LinuxDesktop::cinnamon},
        {"MATE", LinuxDesktop::mate},         {"XFCE", LinuxDesktop::xfce},
        {"KDE", LinuxDesktop::plasma},
    };
    while (!current_desktop.empty()) {
        const auto end = current_desktop.find(':');
        const std::string_view entry = current_desktop.substr(0, end);
        for (const Known& k : known) {
            if (same_name(entry, k.name)) return k.desktop;
        }
        if (end == std::string_view::npos) break;
        current_desktop.remove_prefix(end + 1);
    }
    return LinuxDesktop::gnome;
}

std::optional<std::string> local_file_of_uri(const std::string& uri) {
    gchar* host_raw = nullptr;
    GText filename(g_filename_from_uri(uri.c_str(), &host_raw, nullptr));
    GText host(host_raw);
    if (filename == nullptr || (host != nullptr && std::strcmp(host.get(), "localhost") != 0)) return std::nullopt;
    if (!g_utf8_validate(filename.get(), -1, nullptr)) return std::nullopt;
    return std::string(filename.get());
}

std::optional<std::string> uri_of_local_file(const std::string& path) {
    GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (uri == nullptr) return std::nullopt;
    return std::string(uri.get());
}

std::optional<std::string> local_file_of_path(const std::string& setting) {
    if (setting.empty() || setting.front() != '/' || !g_utf8_validate(setting.c_str(), -1, nullptr)) {
        return std::nullopt;
    }
    return setting;
}

std::optional<std::string> path_of_local_file(const std::string& path) {
    // The desktops that keep a plain path store it as a GVariant string,
    // which must be UTF-8; a folder name in another encoding can make one
    // that is not.
    if (!g_utf8_validate(path.c_str(), -1, nullptr)) return std::nullopt;
    return path;
}

const WallpaperBackend& system_wallpaper_backend() {
    static const WallpaperBackend backend = make_backend();
    return backend;
}

}  // namespace kelvane::platform
