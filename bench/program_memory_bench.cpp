// The whole program's memory beside a bare web view: the real executable,
// with an empty list, and a bare WebKitGTK window with a tray icon
// (bare_webview, this benchmark's own), started at the same moment under one
// X server with a window manager and a tray host, so that the libraries the
// two share are shared alike. The proportional memory (PSS) of each one's
// whole process tree (it and its web view's processes) is compared with the
// window shown, then after a minute hidden in the tray. Figures are printed
// beside their targets, never checked: a run that misses one still ends
// well.
//
//   program_memory [PROGRAM]    PROGRAM: the executable to measure, by
//                               default the one built beside this benchmark

#include "bench/process_tree.hpp"
#include "tests/shell/x_session.hpp"

#include <iostream>

namespace {

namespace fs = std::filesystem;
using namespace kelvane::testing_support;
using namespace kelvane::bench_support;

// The program's tree, shown, against the bare one's.
constexpr double kShownRatioTarget = 1.25;
// Both loaded and settled by then; the processor time up to it is printed.
constexpr auto kSettle = 20s;
constexpr auto kHidden = 60s;
constexpr int kReadings = 5;

struct Memory {
    long pss_kb = 0;
    long private_kb = 0;
    std::string breakdown;
};

// Reads both trees in turn a few times and keeps the mean, so a moment's
// change in what other processes share weighs little.
std::pair<Memory, Memory> read_both(pid_t a, pid_t b, const std::function<void(std::chrono::milliseconds)>& pause) {
    Memory ma, mb_;
    for (int k = 0; k < kReadings; ++k) {
        ma.pss_kb += tree_pss_kb(a);
        mb_.pss_kb += tree_pss_kb(b);
        ma.private_kb += tree_private_kb(a);
        mb_.private_kb += tree_private_kb(b);
        pause(200ms);
    }
    for (Memory* m : {&ma, &mb_}) {
        m->pss_kb /= kReadings;
        m->private_kb /= kReadings;
    }
    ma.breakdown = tree_breakdown(a);
    mb_.breakdown = tree_breakdown(b);
    return {ma, mb_};
}

std::string memory_line(const std::string& who, const Memory& m) {
    return "  " + who + ": PSS " + fixed(mb(m.pss_kb), 1) + " MB, private " + fixed(mb(m.private_kb), 1) +
           " MB (" + m.breakdown + ")";
}

double cpu_seconds(pid_t root) {
    return static_cast<double>(tree_cpu_ticks(root)) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool mapped(const XTool& tool, const std::string& id) {
    return tool({"xwininfo", "-id", id}).out.find("IsViewable") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path program = argc > 1 ? fs::path(argv[1]) : fs::path(KELVANE_PROGRAM);
    const fs::path bare = KELVANE_BARE_WEBVIEW;
    std::cout << "Program memory beside a bare web view: " << program.string() << "\n";

    XServer x;
    TempDir home;
    EnvChanges env = shell_environment(x, home.path());
    // The desktop background goes to a keyfile in the run's own folders.
    env["GSETTINGS_BACKEND"] = "keyfile";
    const XTool tool = [&env](const std::vector<std::string>& argv) { return run_command(argv, env); };
    DesktopHosts hosts;
    if (const std::string failed = hosts.start(env, tool); !failed.empty()) {
        std::cerr << failed << "\n";
        return 1;
    }
    // No config.json: the program starts with the default record, whose
    // list is empty.
    const fs::path folder = home.path() / "program";
    fs::create_directories(folder);
    fs::copy_file(program, folder / "kelvane");

    const auto start = Clock::now();
    ChildProcess ours({(folder / "kelvane").string()}, env);
    ChildProcess yardstick({bare.string()}, env);
    // Reads what both wrote, so that a full pipe never holds either up.
    const auto pause = [&](std::chrono::milliseconds how_long) {
        const auto until = Clock::now() + how_long;
        while (Clock::now() < until) {
            (void)ours.wait_exit(1ms);
            (void)yardstick.wait_exit(1ms);
        }
    };
    const std::string our_window = program_window(tool, 30s);
    const std::string bare_window = managed_window(tool, "kelvane-bare", 30s);
    if (our_window.empty() || bare_window.empty()) {
        std::cerr << "no window within 30 s: program " << (our_window.empty() ? "none" : our_window) << ", bare "
                  << (bare_window.empty() ? "none" : bare_window) << "\n"
                  << ours.all_output() << "\n"
                  << yardstick.all_output() << "\n";
        return 1;
    }
    std::cout << "both windows shown " << fixed(seconds(Clock::now() - start), 2) << " s after the start\n";

    pause(std::chrono::duration_cast<std::chrono::milliseconds>(start + kSettle - Clock::now()));
    const double our_cpu = cpu_seconds(ours.pid());
    const double bare_cpu = cpu_seconds(yardstick.pid());
    const auto [our_shown, bare_shown] = read_both(ours.pid(), yardstick.pid(), pause);

    // A close request hides either window; both stay in the tray.
    (void)tool({"wmctrl", "-i", "-c", our_window});
    (void)tool({"wmctrl", "-i", "-c", bare_window});
    const bool hidden = eventually([&] { return !mapped(tool, our_window) && !mapped(tool, bare_window); }, 10s);
    pause(std::chrono::duration_cast<std::chrono::milliseconds>(kHidden));
    const auto [our_hidden, bare_hidden] = read_both(ours.pid(), yardstick.pid(), pause);
    const bool ran = ours.running() && yardstick.running();

    const double shown_ratio = static_cast<double>(our_shown.pss_kb) / static_cast<double>(bare_shown.pss_kb);
    std::cout << "\nShown, empty list, " << std::chrono::duration_cast<std::chrono::seconds>(kSettle).count()
              << " s after the start\n"
              << memory_line("program", our_shown) << "\n"
              << memory_line("bare   ", bare_shown) << "\n"
              << "  CPU in the first " << std::chrono::duration_cast<std::chrono::seconds>(kSettle).count()
              << " s: program " << fixed(our_cpu, 2) << " s, bare " << fixed(bare_cpu, 2) << " s\n";
    std::cout << "\nHidden in the tray for " << std::chrono::duration_cast<std::chrono::seconds>(kHidden).count()
              << " s" << (hidden ? "" : " (a window did not hide)") << "\n"
              << memory_line("program", our_hidden) << "\n"
              << memory_line("bare   ", bare_hidden) << "\n";
    std::cout << "\nSummary\n"
              << "  shown: program / bare PSS " << fixed(shown_ratio, 2) << " (target <= "
              << fixed(kShownRatioTarget, 2) << "): " << (shown_ratio <= kShownRatioTarget ? "met" : "MISSED") << "\n"
              << "  hidden a minute: program PSS " << fixed(mb(our_hidden.pss_kb), 1) << " MB against "
              << fixed(mb(our_shown.pss_kb), 1) << " MB shown (target: no more than shown): "
              << (our_hidden.pss_kb <= our_shown.pss_kb ? "met" : "MISSED") << "; program / bare hidden "
              << fixed(static_cast<double>(our_hidden.pss_kb) / static_cast<double>(bare_hidden.pss_kb), 2) << "\n";
    if (!ran) std::cerr << "a process ended during the run:\n" << ours.all_output() << "\n" << yardstick.all_output() << "\n";
    return ran && hidden ? 0 : 1;
}
