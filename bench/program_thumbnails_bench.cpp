// The whole program with a thousand 4K wallpapers in its list: what the
// settings page's thumbnails cost in memory and time, and whether the window
// and the page still answer while they load. The real executable runs under
// an X server of its own with a window manager and a tray host, twice: with
// an empty list, then with the thousand files. Figures are printed beside
// their targets, never checked: a run that misses one still ends well.
//
// The program gets no argument or variable of its own; the moment "the
// thumbnails loaded" is seen from outside: the program's process tree (it
// and the web view's processes) falls idle. The files the page asked for are
// counted as the program reads them (inotify, IN_CLOSE_NOWRITE: it reads
// each file whole for its thumbnail): the page asks only for those near the
// visible part of the list.
//
//   program_thumbnails [PROGRAM]   PROGRAM: the executable to measure, by
//                                  default the one built beside this benchmark

#include "bench/process_tree.hpp"
#include "bench/program_watch.hpp"
#include "bench/wallpaper.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>

#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace kelvane::testing_support;
using namespace kelvane::bench_support;

constexpr int kFileCount = 1000;
constexpr int kVariants = 4;  // distinct pictures among the copies
constexpr int kImageWidth = 3840;
constexpr int kImageHeight = 2160;

constexpr double kPssTargetMb = 40;    // what the thousand files may add
constexpr double kLoadTargetS = 10;    // from start to the thumbnails loaded
constexpr double kAnswerTargetMs = 200;  // tray double click, page call

// The tree is idle once it used less than this share of one core over the
// idle window.
constexpr double kIdleShare = 0.05;
constexpr auto kIdleWindow = 500ms;

constexpr auto kIdleDeadline = 60s;

// A program that decodes every picture whole can take the machine's memory
// (a web process of over 20 GB was seen, ended by the kernel): the run stops
// it once its tree passes this, or half the memory free at the start if that
// is less, and says so.
constexpr long kGuardKb = 8L * 1024 * 1024;

// The page as the program lays it out at its default size (920 by 680),
// relative to the window: the navigation's two entries and the random
// switch on the Settings tab, which shows the accent colour while on.
constexpr int kImagesTabX = 140, kImagesTabY = 81;
constexpr int kSettingsTabX = 140, kSettingsTabY = 121;
constexpr int kSwitchX = 819, kSwitchY = 185;
constexpr int kSwitchProbeX = 806;
constexpr const char* kSwitchOnColour = "#0078D7";

// ------------------------------------------------------------ pictures --

// Whether a screen pixel shows one of the pictures.
bool picture_pixel(const guchar* p) { return p[0] >= 120 && p[2] <= 90 && p[0] - p[2] >= 80; }

std::size_t picture_pixels(const fs::path& png) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!pixbuf) return 0;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    std::size_t count = 0;
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x)
            if (picture_pixel(pixels + static_cast<std::ptrdiff_t>(y) * stride + x * channels)) ++count;
    g_object_unref(pixbuf);
    return count;
}

// ------------------------------------------------------------ watching --

// The program's window as an X client that asked for its structure events
// sees it: the moment of each map and unmap as the server sends it.
class WindowEvents {
public:
    WindowEvents(const std::string& display, const std::string& window)
        : display_(XOpenDisplay(display.c_str())), window_(std::stoul(window, nullptr, 0)) {
        if (!display_) throw std::runtime_error("cannot open display " + display);
        // A window that goes away while watched is no reason to end.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        XSelectInput(display_, window_, StructureNotifyMask);
        XSync(display_, False);
    }
    WindowEvents(const WindowEvents&) = delete;
    WindowEvents& operator=(const WindowEvents&) = delete;
    ~WindowEvents() { XCloseDisplay(display_); }

    // Drops what came so far.
    void forget() {
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }
    // The moment the next event of this type (MapNotify, UnmapNotify) for
    // the window arrived, or none by the deadline.
    std::optional<Clock::time_point> wait_for(int type, Clock::time_point deadline) {
        for (;;) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                const Window about = type == MapNotify ? event.xmap.window : event.xunmap.window;
                if (event.type == type && about == window_) return Clock::now();
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        }
    }

private:
    Display* display_;
    Window window_;
};

// ------------------------------------------------------------ one run --

struct Latencies {
    std::vector<double> ms;
    std::vector<std::size_t> served_then;  // files served when each began
    int missed = 0;
    std::string note;

    // One sample: the time from `started` to `answered`, or a miss.
    void add(std::size_t served, Clock::time_point started, std::optional<Clock::time_point> answered) {
        if (!answered) {
            ++missed;
            return;
        }
        ms.push_back(millis(*answered - started));
        served_then.push_back(served);
    }
};

std::string latency_line(const std::string& what, const Latencies& l, std::size_t files) {
    std::string out = what + ": ";
    for (std::size_t i = 0; i < l.ms.size(); ++i) {
        if (i) out += ", ";
        out += fixed(l.ms[i], 0) + " ms";
        if (files) out += " (" + std::to_string(l.served_then[i]) + "/" + std::to_string(files) + " served)";
    }
    if (l.missed) out += (l.ms.empty() ? "" : ", ") + std::to_string(l.missed) + " never answered";
    if (!l.note.empty()) out += " (" + l.note + ")";
    if (!l.ms.empty()) {
        std::vector<double> sorted = l.ms;
        std::sort(sorted.begin(), sorted.end());
        out += "; median " + fixed(sorted[sorted.size() / 2], 0) + " ms, max " + fixed(sorted.back(), 0) +
               " ms (target <= " + fixed(kAnswerTargetMs, 0) + " ms)";
    }
    return out;
}

struct RunFigures {
    bool ok = false;
    double window_s = 0;
    std::optional<double> page_s, served_s, idle_s;
    double cpu_s = 0;  // the tree's CPU time up to idle
    std::size_t served = 0;  // files of the list read at least once
    std::size_t closes = 0;
    long pss_kb = 0;
    long private_kb = 0;
    long peak_pss_kb = 0;
    std::string breakdown;
    Latencies tray, page_call;
    std::optional<std::size_t> shot_pixels;
    long guard_kb = 0;
    std::optional<std::pair<double, std::size_t>> guard_hit;  // seconds, files served
    std::string ended;  // processes of the tree gone before the end, with their highest PSS
};

class Run : public ProgramRun {
public:
    Run(const fs::path& program, const std::vector<fs::path>& files, const fs::path& images)
        : ProgramRun(program, files), files_(files), images_(images) {}

    RunFigures measure(const fs::path& screenshot) {
        RunFigures f;
        if (const std::string failed = hosts_.start(env_, tool()); !failed.empty()) {
            std::cerr << failed << "\n";
            return f;
        }
        f.guard_kb = std::min(kGuardKb, available_memory_kb() / 2);
        ProgramWatch watch(images_, folder_, f.guard_kb);
        start_ = Clock::now();
        program_ = std::make_unique<ChildProcess>(std::vector<std::string>{(folder_ / "kelvane").string()}, env_);
        watch.watch_tree(program_->pid());
        window_ = program_window(tool(), 30s);
        if (window_.empty()) {
            std::cerr << "no window within 30 s\n" << program_->all_output() << "\n";
            return f;
        }
        f.window_s = seconds(Clock::now() - start_);

        // Straight away, while the files are being served.
        f.tray = tray_double_clicks(watch);
        if (const auto page = watch.wait_for_page(Clock::now() + 30s)) f.page_s = seconds(*page - start_);
        f.page_call = switch_clicks(watch);
        // Back to the thumbnails, which the page draws only there.
        (void)tool()({"xdotool", "mousemove", "--window", window_, std::to_string(kImagesTabX),
                      std::to_string(kImagesTabY), "click", "1"});

        const auto stopped = [&] { return this->stopped(watch); };
        if (!stopped())
            if (const auto idle = wait_for_idle(stopped)) {
                f.idle_s = seconds(idle->first - start_);
                f.cpu_s = static_cast<double>(idle->second) / static_cast<double>(sysconf(_SC_CLK_TCK));
            }
        if (const auto at = watch.last_served_at()) f.served_s = seconds(*at - start_);
        f.served = watch.served();
        f.closes = watch.closes();
        if (const auto hit = watch.guard_hit()) {
            f.guard_hit.emplace(seconds(hit->first - start_), hit->second);
            f.pss_kb = watch.peak_pss_kb();
            for (const auto& [pid, seen] : watch.process_peaks()) {
                if (!f.breakdown.empty()) f.breakdown += ", ";
                f.breakdown += seen.first + " " + fixed(mb(seen.second), 0) + " MB";
            }
        } else {
            f.pss_kb = tree_pss_kb(program_->pid());
            f.private_kb = tree_private_kb(program_->pid());
            f.breakdown = tree_breakdown(program_->pid());
            if (!screenshot.empty()) f.shot_pixels = take_screenshot(screenshot);
        }
        f.peak_pss_kb = std::max(watch.peak_pss_kb(), f.pss_kb);
        const auto tree = process_tree(program_->pid());
        for (const auto& [pid, seen] : watch.process_peaks()) {
            if (std::any_of(tree.begin(), tree.end(), [&](const Process& p) { return p.pid == pid; })) continue;
            if (!f.ended.empty()) f.ended += ", ";
            f.ended += seen.first + " (highest " + fixed(mb(seen.second), 0) + " MB)";
        }
        f.ok = program_->running() || f.guard_hit;
        if (!f.ok) std::cerr << "the program ended during the run:\n" << program_->all_output() << "\n";
        return f;
    }

private:
    // Whether the run can go on: the guard did not end the tree, and the
    // program still runs.
    bool stopped(ProgramWatch& watch) { return watch.guard_hit().has_value() || !program_->running(); }

    // Reads what the program wrote, so that a full pipe never holds it up.
    void drain() { (void)program_->wait_exit(1ms); }

    void sleep_draining(std::chrono::milliseconds how_long) {
        const auto until = Clock::now() + how_long;
        while (Clock::now() < until) drain();
    }

    // The tree's CPU use over the idle window; gives the start of the first
    // quiet window, and the CPU ticks used by then.
    std::optional<std::pair<Clock::time_point, unsigned long long>> wait_for_idle(
        const std::function<bool()>& stopped) {
        return wait_for_tree_idle(program_->pid(), kIdleShare, kIdleWindow, Clock::now() + kIdleDeadline,
                                  [this](std::chrono::milliseconds d) { sleep_draining(d); }, stopped);
    }

    // Hides the window (a close request hides it) and brings it back with a
    // double click on the tray icon, timing from the second click to the
    // window's MapNotify. Each double click lands on another half of the
    // icon, so the toolkit never counts a third click.
    Latencies tray_double_clicks(ProgramWatch& watch) {
        Latencies l;
        std::optional<XWindowInfo> icon;
        if (!eventually([&] { return (icon = tray_icon(tool())).has_value(); }, 10s)) {
            l.note = "no tray icon";
            std::cerr << "no tray icon: " << hosts_.tray_host_output() << "\n";
            return l;
        }
        WindowEvents events(x_.display(), window_);
        for (int i = 0; i < 3 && !stopped(watch); ++i) {
            events.forget();
            (void)tool()({"wmctrl", "-i", "-c", window_});
            if (!events.wait_for(UnmapNotify, Clock::now() + 5s)) {
                l.note = "the window did not hide on a close request";
                break;
            }
            sleep_draining(150ms);
            const int x = icon->x + icon->width / 2 + (i % 2 ? 1 : -1) * icon->width / 4;
            const int y = icon->y + icon->height / 2;
            (void)tool()({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
            std::this_thread::sleep_for(80ms);
            events.forget();
            const std::size_t served = watch.served();
            const auto clicked = Clock::now();
            ChildProcess second({"xdotool", "click", "1"}, env_);
            const auto mapped = events.wait_for(MapNotify, clicked + 5s);
            (void)second.wait_exit(5s);
            l.add(served, clicked, mapped);
            drain();
        }
        // Whatever happened, the rest of the run wants the window shown.
        if (!eventually([&] { return window_mapped(); }, 1s)) (void)tool()({"wmctrl", "-i", "-a", window_});
        eventually([&] { return window_mapped(); }, 5s);
        return l;
    }

    bool window_mapped() {
        return tool()({"xwininfo", "-id", window_}).out.find("IsViewable") != std::string::npos;
    }

    // The colour of one pixel of the window, as "#RRGGBB".
    std::string window_pixel(int x, int y) {
        const auto r = tool()({"import", "-window", window_, "-crop",
                               "1x1+" + std::to_string(x) + "+" + std::to_string(y), "+repage", "-depth", "8", "txt:-"});
        const auto hash = r.out.find('#', r.out.find('\n'));
        return hash == std::string::npos ? "" : r.out.substr(hash, 7);
    }

    // Opens the Settings tab and flips the random switch a few times, timing
    // from each click to config.json being replaced (the program writes a
    // temporary file and renames it over the old one).
    Latencies switch_clicks(ProgramWatch& watch) {
        Latencies l;
        const auto click_at = [&](int x, int y) {
            (void)tool()({"xdotool", "mousemove", "--window", window_, std::to_string(x), std::to_string(y), "click",
                          "1"});
        };
        click_at(kSettingsTabX, kSettingsTabY);
        if (!eventually([&] { return window_pixel(kSwitchProbeX, kSwitchY) == kSwitchOnColour; }, 10s))
            l.note = "the Settings tab's switch did not show within 10 s of the click on the tab; pixel " +
                     window_pixel(kSwitchProbeX, kSwitchY);
        (void)tool()({"xdotool", "mousemove", "--window", window_, std::to_string(kSwitchX),
                      std::to_string(kSwitchY)});
        for (int i = 0; i < 5 && !stopped(watch); ++i) {
            const std::size_t before = watch.saves();
            const std::size_t served = watch.served();
            const auto clicked = Clock::now();
            ChildProcess click({"xdotool", "click", "1"}, env_);
            const auto saved = watch.wait_for_save(before, clicked + 5s);
            (void)click.wait_exit(5s);
            l.add(served, clicked, saved);
            // The switch's own transition, and past the double-click time.
            sleep_draining(450ms);
        }
        return l;
    }

    std::optional<std::size_t> take_screenshot(const fs::path& path) {
        fs::create_directories(path.parent_path());
        const auto r = tool()({"import", "-window", window_, path.string()});
        if (r.code != 0) {
            std::cerr << "screenshot failed: " << r.err << "\n";
            return std::nullopt;
        }
        return picture_pixels(path);
    }

    std::vector<fs::path> files_;
    fs::path images_;
    DesktopHosts hosts_;
    Clock::time_point start_;
    std::unique_ptr<ChildProcess> program_;
    std::string window_;
};

void print_run(const std::string& name, const RunFigures& f, std::size_t files) {
    std::cout << "\n" << name << "\n";
    std::cout << "  window at " << fixed(f.window_s, 2) << " s, page asked for the settings at "
              << (f.page_s ? fixed(*f.page_s, 2) + " s" : "(never)") << "\n";
    if (files) {
        std::cout << "  thumbnails: " << f.served << " of " << files << " files served"
                  << (f.served_s ? ", the last at " + fixed(*f.served_s, 2) + " s" : "") << ", " << f.closes
                  << " file closes\n";
    }
    if (f.guard_hit) {
        std::cout << "  STOPPED: the tree's PSS passed the " << fixed(mb(f.guard_kb), 0) << " MB guard at "
                  << fixed(f.guard_hit->first, 2) << " s, with " << f.guard_hit->second << "/" << files
                  << " files served; the run ended the program there. Highest PSS: " << f.breakdown << "\n";
    } else {
        std::cout << "  tree idle at " << (f.idle_s ? fixed(*f.idle_s, 2) + " s, " + fixed(f.cpu_s, 1) + " s of CPU by then"
                                                    : "(never)")
                  << "\n";
        std::cout << "  PSS " << fixed(mb(f.pss_kb), 0) << " MB, private " << fixed(mb(f.private_kb), 0)
                  << " MB (highest PSS seen " << fixed(mb(f.peak_pss_kb), 0)
                  << " MB): " << f.breakdown << "\n";
    }
    if (!f.ended.empty() && !f.guard_hit) std::cout << "  processes gone before the end: " << f.ended << "\n";
    std::cout << "  " << latency_line("tray double click to window mapped", f.tray, files) << "\n"
              << "  " << latency_line("switch click to config.json replaced", f.page_call, files) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path program = argc > 1 ? fs::path(argv[1]) : fs::path(KELVANE_PROGRAM);
    const fs::path screenshot = fs::path(KELVANE_SOURCE_DIR) / "out" / "screenshots" / "bench-thumbnails.png";
    std::cout << "Settings page thumbnails: the whole program (" << program.string() << ")\n"
              << kFileCount << " copies of " << kVariants << " " << kImageWidth << "x" << kImageHeight
              << " JPEG pictures, " << std::thread::hardware_concurrency() << " cores\n";

    TempDir work;
    const fs::path images = work.path() / "images";
    fs::create_directories(images);
    std::vector<fs::path> pictures;
    std::uintmax_t picture_bytes = 0;
    for (int v = 0; v < kVariants; ++v) {
        const fs::path p = work.path() / ("picture-" + std::to_string(v) + ".jpg");
        if (!write_wallpaper(p, v, kImageWidth, kImageHeight)) return 1;
        picture_bytes += fs::file_size(p);
        pictures.push_back(p);
    }
    std::vector<fs::path> files;
    for (int i = 0; i < kFileCount; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "wall-%04d.jpg", i + 1);
        files.push_back(images / name);
        fs::copy_file(pictures[i % kVariants], files.back());
    }
    // The copies are a gigabyte of dirty pages: flushed now, or the first
    // fsync of config.json would pay for writing them out.
    ::sync();
    std::cout << "pictures of " << fixed(static_cast<double>(picture_bytes) / kVariants / 1e6, 2)
              << " MB each on average\n";

    RunFigures empty, full;
    {
        Run run(program, {}, images);
        empty = run.measure({});
    }
    print_run("A: empty list", empty, 0);
    {
        Run run(program, files, images);
        full = run.measure(screenshot);
    }
    print_run("B: " + std::to_string(kFileCount) + " files", full, files.size());
    if (full.shot_pixels) {
        // A thumbnail is 120 px wide and keeps the pictures' 16:9.
        const double per_thumbnail = 120.0 * 120.0 * kImageHeight / kImageWidth;
        std::cout << "  screenshot " << screenshot.string() << ": " << *full.shot_pixels << " picture pixels (about "
                  << fixed(static_cast<double>(*full.shot_pixels) / per_thumbnail, 1) << " thumbnails' worth)\n";
    }

    std::cout << "\nSummary\n";
    std::cout << "  PSS empty list: " << fixed(mb(empty.pss_kb), 0) << " MB\n";
    std::cout << "  PSS " << kFileCount << " images: " << (full.guard_hit ? "over " : "") << fixed(mb(full.pss_kb), 0)
              << " MB (" << (full.pss_kb >= empty.pss_kb ? "+" : "") << fixed(mb(full.pss_kb - empty.pss_kb), 0)
              << " MB, target <= +" << fixed(kPssTargetMb, 0) << " MB): "
              << (!full.guard_hit && mb(full.pss_kb - empty.pss_kb) <= kPssTargetMb ? "met" : "MISSED") << "\n";
    if (!full.guard_hit) {
        const long added = full.private_kb - empty.private_kb;
        std::cout << "  private memory: " << fixed(mb(empty.private_kb), 0) << " MB empty, " << fixed(mb(full.private_kb), 0)
                  << " MB with the images (" << (added >= 0 ? "+" : "") << fixed(mb(added), 0)
                  << " MB; steadier than PSS when other programs share the libraries)\n";
    }
    std::cout << "  thumbnails loaded (tree idle) at " << (full.idle_s ? fixed(*full.idle_s, 2) + " s" : "(not reached)")
              << " (target <= " << fixed(kLoadTargetS, 0) << " s), " << full.served << " of " << kFileCount
              << " files served\n";
    std::cout << "  timing: window mapped = MapNotify seen by an Xlib client, page call = IN_MOVED_TO of config.json;"
                 " both from starting the click's xdotool\n";
    return empty.ok && full.ok ? 0 : 1;
}
