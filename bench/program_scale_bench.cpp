// The settings page with long lists. The whole program, each run under an
// X server of its own with a window manager and a tray host: started with
// an empty list and with 4,000, 16,000 and 100,000 entries listed, until its
// process tree falls idle; and given a folder of 1,000 and of 8,000 files
// by a drop onto its window, until the tree falls idle again. Then the page
// in the real web view (the probe of the page's tests) with 100,000 entries
// listed: how long its tasks ran after the first paint, and how soon a tab
// click and a page call were answered meanwhile. Figures are printed beside
// their targets, never checked: a run that misses one still ends well.
//
//   program_scale [PROGRAM [PROBE]]   the program and the probe to measure,
//                                     by default those built beside it

#include "bench/process_tree.hpp"
#include "bench/program_watch.hpp"
#include "bench/wallpaper.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace kelvane::testing_support;
using namespace kelvane::bench_support;

constexpr int kVariants = 4;  // distinct pictures among the listed files
constexpr int kImageWidth = 1920;
constexpr int kImageHeight = 1080;
constexpr int kSmallStart = 4000, kLargeStart = 16000;
constexpr int kSmallDrop = 1000, kLargeDrop = 8000;
constexpr int kLongList = 100000;

constexpr double kStartRatioTarget = 5;    // 16,000 against 4,000; linear is 4
constexpr double kDropRatioTarget = 10;    // 8,000 against 1,000; linear is 8
constexpr double kTaskTargetMs = 50;       // the page's longest task after its first paint
constexpr double kAnswerTargetMs = 200;    // a tab click, a page call
constexpr double kLongListPssTargetMb = 100;  // what 100,000 entries may add

// The tree is idle once it used less than this share of one core over the
// idle window.
constexpr double kIdleShare = 0.05;
constexpr auto kIdleWindow = 500ms;
constexpr auto kSettleDeadline = 180s;
constexpr long kGuardKb = 8L * 1024 * 1024;

// How long tab clicks and page calls are timed, from the page's asking for
// the settings on.
constexpr auto kProbeWatch = 3s;

// ------------------------------------------------------------ files --

// `count` files in `folder`, links to the pictures in turn (a file system
// allows some 65,000 links to one file).
std::vector<fs::path> link_files(const std::vector<fs::path>& pictures, const fs::path& folder, int count) {
    fs::create_directories(folder);
    std::vector<fs::path> files;
    files.reserve(count);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "wall-%06d.jpg", i + 1);
        files.push_back(folder / name);
        fs::create_hard_link(pictures[i % pictures.size()], files.back());
    }
    return files;
}

// ------------------------------------------------------------ the program --

struct Settled {
    std::optional<double> step_s;   // the page asked for the settings, or the add was stored
    std::optional<double> idle_s;   // the tree fell idle after it
    double cpu_s = 0;               // the tree's CPU time by then
    long pss_kb = 0;
    std::string breakdown;
    std::size_t served = 0;         // files of the folder read for thumbnails
};

// One run of the whole program, with room on its screen for a drag source
// beside the window.
class Session : public ProgramRun {
public:
    Session(const fs::path& program, const std::vector<fs::path>& listed, const fs::path& images)
        : ProgramRun(program, listed, "1600x1000x24"), images_(images) {}

    // Starts the program and waits until its tree falls idle after the page
    // asked for the settings.
    Settled start() {
        Settled s;
        if (const std::string failed = hosts_.start(env_, tool()); !failed.empty()) {
            std::cerr << failed << "\n";
            return s;
        }
        watch_.emplace(images_, folder_, std::min(kGuardKb, available_memory_kb() / 2));
        start_ = Clock::now();
        program_ = std::make_unique<ChildProcess>(std::vector<std::string>{(folder_ / "kelvane").string()}, env_);
        watch_->watch_tree(program_->pid());
        window_ = program_window(tool(), 30s);
        if (window_.empty()) {
            std::cerr << "no window within 30 s\n" << program_->all_output() << "\n";
            return s;
        }
        const auto page = watch_->wait_for_page(start_ + 60s);
        if (!page) return s;
        s.step_s = seconds(*page - start_);
        settle(s, start_);
        return s;
    }

    // Drags `folder` from a drag source onto the page and lets go; from
    // there, the time until the add is stored and the tree idle again.
    Settled drop(const fs::path& drag_source, const fs::path& folder) {
        Settled s;
        ChildProcess source({drag_source.string(), "1300", "300", folder.string()}, env_);
        if (!source.wait_for_prefix("ready", 10s)) {
            std::cerr << "the drag source did not show: " << source.all_output() << "\n";
            return s;
        }
        int x = 0, y = 0;
        std::istringstream geometry(tool()({"xdotool", "getwindowgeometry", "--shell", window_}).out);
        for (std::string line; std::getline(geometry, line);) {
            if (line.starts_with("X=")) x = std::stoi(line.substr(2));
            if (line.starts_with("Y=")) y = std::stoi(line.substr(2));
        }
        const std::size_t saves = watch_->saves();
        (void)tool()({"xdotool", "mousemove", "1400", "350", "mousedown", "1"});
        for (const auto& [to_x, to_y] : std::vector<std::pair<int, int>>{
                 {1390, 350}, {1350, 350}, {1200, 360}, {x + 800, y + 350}, {x + 600, y + 330}, {x + 500, y + 320}}) {
            (void)tool()({"xdotool", "mousemove", std::to_string(to_x), std::to_string(to_y)});
            pause(60ms);
        }
        pause(200ms);
        const auto dropped = Clock::now();
        (void)tool()({"xdotool", "mouseup", "1"});
        const auto stored = watch_->wait_for_save(saves, dropped + 60s);
        if (!stored) {
            std::cerr << "the drop was not stored within 60 s\n" << program_->all_output() << "\n";
            return s;
        }
        s.step_s = seconds(*stored - dropped);
        settle(s, dropped);
        return s;
    }

    bool running() const { return program_ && program_->running(); }

private:
    void settle(Settled& s, Clock::time_point from) {
        const auto stopped = [&] { return watch_->guard_hit().has_value() || !program_->running(); };
        if (const auto idle = wait_for_tree_idle(program_->pid(), kIdleShare, kIdleWindow, from + kSettleDeadline,
                                                 [this](std::chrono::milliseconds d) { pause(d); }, stopped)) {
            s.idle_s = seconds(idle->first - from);
            s.cpu_s = static_cast<double>(idle->second) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
        if (!program_->running()) {
            std::cerr << "the program ended during the run:\n" << program_->all_output() << "\n";
            return;
        }
        // A few readings, so a moment's change in what others share weighs little.
        constexpr int kReadings = 5;
        for (int i = 0; i < kReadings; ++i) {
            s.pss_kb += tree_pss_kb(program_->pid());
            pause(200ms);
        }
        s.pss_kb /= kReadings;
        s.breakdown = tree_breakdown(program_->pid());
        s.served = watch_->served();
    }

    // Reads what the program wrote, so that a full pipe never holds it up.
    void pause(std::chrono::milliseconds how_long) {
        const auto until = Clock::now() + how_long;
        while (Clock::now() < until) (void)program_->wait_exit(1ms);
    }

    DesktopHosts hosts_;
    fs::path images_;
    Clock::time_point start_;
    std::optional<ProgramWatch> watch_;
    std::unique_ptr<ChildProcess> program_;
    std::string window_;
};

std::string settled_line(const Settled& s, const std::string& what, const std::string& step) {
    std::string out = "  " + what + ": " + step + " " + (s.step_s ? "after " + fixed(*s.step_s, 2) + " s" : "never") + ", ";
    out += s.idle_s ? "settled after " + fixed(*s.idle_s, 2) + " s (" + fixed(s.cpu_s, 1) + " s of CPU)"
                    : "not settled within " + std::to_string(kSettleDeadline.count()) + " s";
    out += ", PSS " + fixed(mb(s.pss_kb), 0) + " MB (" + s.breakdown + "), " + std::to_string(s.served) +
           " files read for thumbnails";
    return out;
}

// The later figure over the earlier one, as "A / B = R (target <= T): met".
std::string ratio_line(const Settled& large, const Settled& small, double target) {
    if (!large.idle_s || !small.idle_s) return "(not measured: a run did not settle)";
    const double ratio = *large.idle_s / *small.idle_s;
    return fixed(*large.idle_s, 2) + " s / " + fixed(*small.idle_s, 2) + " s = " + fixed(ratio, 2) + " (target <= " +
           fixed(target, 0) + "): " + (ratio <= target ? "met" : "MISSED");
}

// ------------------------------------------------------------ the web view --

struct PageFigures {
    bool loaded = false;
    std::vector<double> tab_ms, call_ms;
    int unanswered = 0;
    std::string tasks;  // the probe's account of long tasks and the first paint
    std::optional<double> longest_task_ms;
    std::size_t requested = 0;
};

std::string max_of(const std::vector<double>& values) {
    return values.empty() ? "(none)" : fixed(*std::max_element(values.begin(), values.end()), 0) + " ms";
}

// The page in the probe with this record: from the moment it asks for the
// settings, tab clicks and clicks on the random switch a little apart, each
// timed from sending it to its answer (the next frame after the tab shows;
// the save reaching the program); then the long tasks the probe's watch saw.
PageFigures page_in_web_view(const fs::path& probe, const fs::path& record) {
    PageFigures f;
    XServer x;
    TempDir home;
    const EnvChanges env = shell_environment(x, home.path());
    ChildProcess p({probe.string(), "record-file=" + record.string(), "watch-tasks", "timeout=300"}, env);
    if (!p.wait_for_prefix("call load_config_for_frontend", 60s)) {
        std::cerr << "the page did not ask for the settings within 60 s\n" << p.all_output() << "\n";
        return f;
    }
    f.loaded = true;
    int id = 0;
    const auto timed_eval = [&](const std::string& body) -> std::optional<double> {
        const std::string tag = "eval " + std::to_string(++id) + " ";
        const auto sent = Clock::now();
        p.send(tag + body);
        if (!p.wait_for_prefix(tag, 10s)) return std::nullopt;
        return millis(Clock::now() - sent);
    };
    const auto until = Clock::now() + kProbeWatch;
    for (int round = 0; Clock::now() < until; ++round) {
        const std::string tab = round % 2 ? "images" : "settings";
        if (const auto ms = timed_eval("document.querySelector('[data-tab-list=\"" + tab +
                                       "\"]').click(); await new Promise((done) => requestAnimationFrame(done));"))
            f.tab_ms.push_back(*ms);
        else
            ++f.unanswered;
        const auto clicked = Clock::now();
        p.send("eval " + std::to_string(++id) + " document.querySelector('label.app-switch').click();");
        if (p.wait_for_prefix("call save_config ", 10s))
            f.call_ms.push_back(millis(Clock::now() - clicked));
        else
            ++f.unanswered;
        std::this_thread::sleep_for(100ms);
    }
    // Whatever the page still builds, a second more.
    std::this_thread::sleep_for(1s);
    // One line to the probe.
    const std::string tag = "eval " + std::to_string(++id) + " ";
    p.send(tag + "const paint = performance.getEntriesByType('paint')[0]?.startTime ?? 0;"
                 "const after = window.__taskWatch.tasks.filter(([at]) => at >= paint).map(([, ms]) => ms);"
                 "return [Math.round(paint), after.length ? Math.max(...after) : 0, window.__taskWatch.tasks.length,"
                 "        document.querySelectorAll('.imagelist img').length];");
    if (const auto line = p.wait_for_prefix(tag, 30s)) {
        const std::string seen = line->substr(tag.size());
        int paint = 0, longest = 0, over = 0, images = 0;
        if (std::sscanf(seen.c_str(), "[%d,%d,%d,%d]", &paint, &longest, &over, &images) == 4) {
            f.longest_task_ms = longest;
            f.tasks = "first paint at " + std::to_string(paint) + " ms, " + std::to_string(over) +
                      " tasks over 20 ms in all, " + std::to_string(images) + " thumbnail elements";
        } else {
            f.tasks = seen;
        }
    } else {
        f.tasks = "the page did not answer within 30 s";
    }
    for (const auto& line : p.lines()) f.requested += line.starts_with("requested kelvane-file:");
    p.send("exit");
    (void)p.wait_exit(15s);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path program = argc > 1 ? fs::path(argv[1]) : fs::path(KELVANE_PROGRAM);
    const fs::path probe = argc > 2 ? fs::path(argv[2]) : fs::path(KELVANE_PROBE);
    const fs::path drag_source = KELVANE_DRAG_SOURCE;
    std::cout << "Long lists: the whole program (" << program.string() << ") and the page in the web view ("
              << probe.string() << "), " << std::thread::hardware_concurrency() << " cores\n";

    TempDir work;
    std::vector<fs::path> pictures;
    for (int v = 0; v < kVariants; ++v) {
        pictures.push_back(work.path() / ("picture-" + std::to_string(v) + ".jpg"));
        if (!write_wallpaper(pictures.back(), v, kImageWidth, kImageHeight)) return 1;
    }
    const fs::path listed_folder = work.path() / "listed";
    const std::vector<fs::path> listed = link_files(pictures, listed_folder, kLongList);
    const auto first = [&](int count) { return std::vector<fs::path>(listed.begin(), listed.begin() + count); };
    std::cout << "files: links to " << kVariants << " " << kImageWidth << "x" << kImageHeight << " JPEG pictures\n";

    bool ran = true;
    std::map<int, Settled> starts;
    std::cout << "\nStarts\n";
    for (const int count : {0, kSmallStart, kLargeStart, kLongList}) {
        Session session(program, first(count), listed_folder);
        starts[count] = session.start();
        ran = ran && session.running();
        std::cout << settled_line(starts[count], std::to_string(count) + " listed", "the page asked for the settings")
                  << std::endl;
    }

    std::map<int, Settled> drops;
    std::cout << "\nDrops of a folder onto an empty list\n";
    for (const int count : {kSmallDrop, kLargeDrop}) {
        const fs::path folder = work.path() / ("drop-" + std::to_string(count));
        (void)link_files(pictures, folder, count);
        Session session(program, {}, folder);
        (void)session.start();
        drops[count] = session.drop(drag_source, folder);
        ran = ran && session.running();
        std::cout << settled_line(drops[count], std::to_string(count) + " files dropped", "the add stored") << std::endl;
    }

    std::cout << "\nThe page in the web view, " << kLongList << " listed\n";
    const fs::path record = work.path() / "record.json";
    {
        std::ofstream out(record);
        out << "{\"interval\": 60, \"random\": true, \"fileTargets\": [";
        for (std::size_t i = 0; i < listed.size(); ++i) out << (i ? ", \"" : "\"") << listed[i].string() << "\"";
        out << "]}\n";
    }
    const PageFigures page = page_in_web_view(probe, record);
    std::cout << "  " << page.tasks << "; " << page.requested << " thumbnails requested\n"
              << "  tab click to the next frame: " << page.tab_ms.size() << " clicks, at most " << max_of(page.tab_ms)
              << "\n"
              << "  switch click to the save reaching the program: " << page.call_ms.size() << " clicks, at most "
              << max_of(page.call_ms) << "\n";
    if (page.unanswered) std::cout << "  " << page.unanswered << " never answered within 10 s\n";

    std::cout << "\nSummary\n";
    std::cout << "  start with " << kLargeStart << " listed / with " << kSmallStart << ": "
              << ratio_line(starts[kLargeStart], starts[kSmallStart], kStartRatioTarget) << "\n";
    std::cout << "  drop of " << kLargeDrop << " files / of " << kSmallDrop << ": "
              << ratio_line(drops[kLargeDrop], drops[kSmallDrop], kDropRatioTarget) << "\n";
    std::cout << "  " << kLongList << " listed, longest task of the page after its first paint: "
              << (page.longest_task_ms ? fixed(*page.longest_task_ms, 0) + " ms" : "(not measured)") << " (target <= "
              << fixed(kTaskTargetMs, 0) << " ms): "
              << (page.longest_task_ms && *page.longest_task_ms <= kTaskTargetMs ? "met" : "MISSED") << "\n";
    const auto answered = [&](const std::vector<double>& ms) {
        return page.unanswered == 0 && !ms.empty() && *std::max_element(ms.begin(), ms.end()) <= kAnswerTargetMs;
    };
    std::cout << "  " << kLongList << " listed, after the first paint: tab click answered within " << max_of(page.tab_ms)
              << ", page call within " << max_of(page.call_ms) << " (target <= " << fixed(kAnswerTargetMs, 0)
              << " ms): " << (answered(page.tab_ms) && answered(page.call_ms) ? "met" : "MISSED") << "\n";
    const Settled& empty = starts[0];
    const Settled& full = starts[kLongList];
    const double added = mb(full.pss_kb - empty.pss_kb);
    std::cout << "  " << kLongList << " listed, tree PSS " << fixed(mb(full.pss_kb), 0) << " MB against "
              << fixed(mb(empty.pss_kb), 0) << " MB with an empty list (" << (added >= 0 ? "+" : "") << fixed(added, 0)
              << " MB, target <= +" << fixed(kLongListPssTargetMb, 0) << " MB): "
              << (full.idle_s && added <= kLongListPssTargetMb ? "met" : "MISSED") << "\n";
    return ran && page.loaded ? 0 : 1;
}
