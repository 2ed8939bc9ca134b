// A start from the folder of a running program, from both sides, through
// the real claim: the later start's decision and its one line, against a
// claim held in this process (or, on Linux, in a child); and the running
// program's answer to a request over the claim, against the fake shell. The
// Windows claim answers no request, that program having no window yet: there
// every request hears so, and the fake shell is never reached.

#include "app/shell/single_start.hpp"
#include "app/shell/start_requests.hpp"

#include "tests/platform/forked_process.hpp"
#include "tests/shell/fake_shell.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <atomic>
#include <thread>

namespace kelvane::shell {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

#ifdef _WIN32
// What the Windows claim answers every request with.
constexpr std::string_view kNoWindowOnWindows = "the program has no window to show on Windows";
#endif

// The running program's side: a real claim on a folder of the test's own,
// answered for the fake shell, and what one request hears.
TEST(Answering, ARequestHearsWhatTheMainThreadDid) {
    struct Heard {
        std::string result;  // as show_request_text() gives it
        Strings calls;       // the fake shell's
        bool visible;        // the window afterwards
    };
    struct Row {
        const char* name;
        std::function<void(FakeShell&, AppHandle&)> prepare;  // none: the fake shell as it is
        std::chrono::milliseconds main_thread_wait;
        Heard heard;  // through the Linux claim
    };
    const Row rows[] = {
        {"a request is shown on the main thread", nullptr, kMainThreadWait,
         {"shown", {"run on main", "window kelvane", "unminimize", "show", "set_focus"}, true}},
        {"a busy main thread is answered when its wait ends",
         [](FakeShell& fake, AppHandle&) { fake.main_thread_busy = true; }, 200ms,
         {"not shown: its main thread did not get to it within 200 ms", {"run on main"}, false}},
        {"a shell without a way to the main thread is answered so",
         [](FakeShell&, AppHandle& app) { app.run_on_main = nullptr; }, kMainThreadWait,
         {"not shown: it cannot reach its main thread", {}, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        const fs::path folder = dir / "program";
        FakeShell fake;
        fake.activate();
        fake.register_state(fs::path("/start.png"), default_app_config());
        fake.win.visible = false;
        AppHandle app = fake.app();
        if (row.prepare) row.prepare(fake, app);
        // After the fake shell, so that it stops answering before the fake goes.
        auto claim = platform::claim_folder(folder);
        ASSERT_TRUE(claim) << claim_text(claim);
        answer_later_starts(**claim, app, row.main_thread_wait);
        const auto shown = platform::request_show(folder, 5s);
#ifdef _WIN32
        const Heard want{"refused: " + std::string(kNoWindowOnWindows), {}, false};
#else
        const Heard& want = row.heard;
#endif
        EXPECT_EQ(show_request_text(shown), want.result);
        EXPECT_EQ(fake.log.entries(), want.calls);
        EXPECT_EQ(fake.win.visible, want.visible);
    }
}

// The later start's side: what it decides, and the one line it prints.
struct Decision {
    bool claimed = false;
    std::optional<int> exit_code;
    std::string err;
};

Decision decide(const fs::path& folder, std::chrono::milliseconds timeout = kHandOverTimeout) {
    ::testing::internal::CaptureStderr();
    StartDecision start = claim_folder_or_hand_over(folder, timeout);
    return {start.claim != nullptr, start.exit_code, ::testing::internal::GetCapturedStderr()};
}

TEST(SecondStart, TheFirstStartClaimsTheFolderSilently) {
    TempFolder dir;
    const Decision first = decide(dir / "program");
    EXPECT_TRUE(first.claimed);
    EXPECT_EQ(first.exit_code, std::nullopt);
    EXPECT_EQ(first.err, "");
}

TEST(SecondStart, ALaterStartEndsWithWhatTheRunningProgramAnswers) {
    using Answer = Expected<void, std::string>;
    struct Ending {
        std::optional<int> exit_code;
        const char* after_folder;  // the line after "kelvane is already running from <folder>"; none: silent
        int calls;                 // of the running program's show
    };
    struct Row {
        const char* name;
        std::optional<Answer> answer;  // what the running program's show gives; none: it never answers
        std::chrono::milliseconds timeout;
        Ending ending;  // through the Linux claim
    };
    const Row rows[] = {
        {"the window is shown", Answer{}, kHandOverTimeout, {0, nullptr, 1}},
        {"no answer", std::nullopt, 300ms, {1, " and did not answer within 300 ms\n", 0}},
        {"no answer in whole seconds", std::nullopt, 1000ms, {1, " and did not answer within 1 s\n", 0}},
        {"the window could not be shown", Answer(unexpected(std::string("show failed: gone"))), 5000ms,
         {1, " and could not show its window: show failed: gone\n", 1}},
    };
#ifdef _WIN32
    const std::string refused = " and refused to show its window: " + std::string(kNoWindowOnWindows) + "\n";
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        const fs::path folder = dir / "program";
        std::atomic<int> calls{0};
        auto holder = platform::claim_folder(folder);
        ASSERT_TRUE(holder) << claim_text(holder);
        if (row.answer) {
            (*holder)->serve([&] {
                ++calls;
                return *row.answer;
            });
        }
        const Decision later = decide(folder, row.timeout);
#ifdef _WIN32
        const Ending want{1, refused.c_str(), 0};
#else
        const Ending& want = row.ending;
#endif
        EXPECT_FALSE(later.claimed);
        EXPECT_EQ(later.exit_code, want.exit_code);
        EXPECT_EQ(later.err,
                  want.after_folder ? "kelvane is already running from " + text_of(folder) + want.after_folder : "");
        EXPECT_EQ(calls, want.calls);
        // A start from another folder runs on its own.
        const Decision elsewhere = decide(dir / "other");
        EXPECT_TRUE(elsewhere.claimed);
        EXPECT_EQ(elsewhere.exit_code, std::nullopt);
        EXPECT_EQ(elsewhere.err, "");
        EXPECT_EQ(calls, want.calls);
    }
}

// Linux only: a holder in a child process (of another user, or killed while
// a request waits) or a descriptor limit, neither of which Windows has here.
#ifndef _WIN32

TEST(SecondStart, AProgramOfAnotherUserIsNotAsked) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a process as another user";
    TempFolder dir;
    const fs::path folder = dir / "program";
    Forked holder([&] { return hold(folder, [] { return Expected<void, std::string>{}; }); }, 65534);
    ASSERT_EQ(holder.line(), "claimed");
    const Decision later = decide(folder);
    EXPECT_FALSE(later.claimed);
    EXPECT_EQ(later.exit_code, 1);
    EXPECT_EQ(later.err, "kelvane is already running from " + folder.string() + " as another user (uid 65534)\n");
}

TEST(SecondStart, WhenTheRunningProgramEndsMeanwhileTheLaterStartRuns) {
    TempFolder dir;
    const fs::path folder = dir / "program";
    // Killed while the request waits for its answer.
    Forked holder([&] { return hold(folder); });
    ASSERT_EQ(holder.line(), "claimed");
    std::thread end([&] {
        std::this_thread::sleep_for(200ms);
        holder.end();
    });
    const Decision later = decide(folder);
    end.join();
    EXPECT_TRUE(later.claimed);
    EXPECT_EQ(later.exit_code, std::nullopt);
    EXPECT_EQ(later.err, "");
}

TEST(SecondStartDeathTest, AClaimThatCannotBeMadeIsOneLineAndTheStartGoesOn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The same in the child that runs the test again: the claim fails before
    // the folder matters.
    const fs::path folder = "/nowhere/program";
    const auto without_descriptors = [&] {
        // No descriptor left for the claim's socket.
        const rlimit none{0, 0};
        setrlimit(RLIMIT_NOFILE, &none);
        const StartDecision start = claim_folder_or_hand_over(folder);
        std::_Exit(start.claim || start.exit_code ? 2 : 0);
    };
    EXPECT_EXIT(without_descriptors(), ::testing::ExitedWithCode(0),
                "^cannot tell whether kelvane is already running from " + folder.string() +
                    ": Too many open files \\(os error 24\\); starting all the same\n$");
}

#endif

}  // namespace
}  // namespace kelvane::shell
