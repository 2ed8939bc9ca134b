// A start from the folder of a running program, from both sides, through
// the real claim on Linux: the later start's decision and its one line,
// against a claim held in this process or a child; and the running program's
// answer to a request over the claim, against the fake shell.

#include "app/shell/single_start.hpp"
#include "app/shell/start_requests.hpp"

#include "tests/platform/forked_process.hpp"
#include "tests/shell/fake_shell.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <thread>

namespace kelvane::shell {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

// A real claim on a folder of the test's own, answered for the fake shell.
class Answering : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.activate();
        fake_.register_state(fs::path("/start.png"), default_app_config());
        fake_.win.visible = false;
        auto claim = platform::claim_folder(folder());
        ASSERT_TRUE(claim);
        claim_ = std::move(claim).value();
    }
    void TearDown() override { claim_.reset(); }
    fs::path folder() const { return dir_ / "program"; }

    TempFolder dir_;
    FakeShell fake_;
    std::unique_ptr<platform::FolderClaim> claim_;
};

TEST_F(Answering, ARequestIsShownOnTheMainThread) {
    answer_later_starts(*claim_, fake_.app());
    const auto shown = platform::request_show(folder(), 5s);
    EXPECT_TRUE(shown) << shown.error().detail;
    EXPECT_EQ(fake_.log.entries(), (Strings{"run on main", "window kelvane", "unminimize", "show", "set_focus"}));
    EXPECT_TRUE(fake_.win.visible);
}

TEST_F(Answering, ABusyMainThreadIsAnsweredWhenItsWaitEnds) {
    fake_.main_thread_busy = true;
    answer_later_starts(*claim_, fake_.app(), 200ms);
    const auto shown = platform::request_show(folder(), 5s);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().kind, platform::ShowRequestError::Kind::not_shown);
    EXPECT_EQ(shown.error().detail, "its main thread did not get to it within 200 ms");
    EXPECT_EQ(fake_.log.entries(), Strings{"run on main"});
    EXPECT_FALSE(fake_.win.visible);
}

TEST_F(Answering, AShellWithoutAWayToTheMainThreadIsAnsweredSo) {
    AppHandle app = fake_.app();
    app.run_on_main = nullptr;
    answer_later_starts(*claim_, app);
    const auto shown = platform::request_show(folder(), 5s);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().kind, platform::ShowRequestError::Kind::not_shown);
    EXPECT_EQ(shown.error().detail, "it cannot reach its main thread");
    EXPECT_EQ(fake_.log.entries(), Strings{});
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

TEST(SecondStart, ALaterStartHasTheWindowShownAndEndsWithZero) {
    TempFolder dir;
    auto holder = platform::claim_folder(dir / "program");
    ASSERT_TRUE(holder);
    int calls = 0;
    (*holder)->serve([&] {
        ++calls;
        return Expected<void, std::string>{};
    });
    const Decision later = decide(dir / "program");
    EXPECT_FALSE(later.claimed);
    EXPECT_EQ(later.exit_code, 0);
    EXPECT_EQ(later.err, "");
    EXPECT_EQ(calls, 1);
    // A start from another folder runs on its own.
    const Decision elsewhere = decide(dir / "other");
    EXPECT_TRUE(elsewhere.claimed);
    EXPECT_EQ(elsewhere.exit_code, std::nullopt);
    EXPECT_EQ(calls, 1);
}

TEST(SecondStart, WhatItCannotDoIsOneLineAndExitCodeOne) {
    struct Row {
        const char* name;
        std::function<void(platform::FolderClaim&)> serve;  // none: never answers
        std::chrono::milliseconds timeout;
        const char* after_folder;  // the line after "kelvane is already running from <folder>"
    };
    const Row rows[] = {
        {"no answer", nullptr, 300ms, " and did not answer within 300 ms\n"},
        {"no answer in whole seconds", nullptr, 1000ms, " and did not answer within 1 s\n"},
        {"the window could not be shown",
         [](platform::FolderClaim& c) {
             c.serve([] { return Expected<void, std::string>(unexpected(std::string("show failed: gone"))); });
         },
         5000ms, " and could not show its window: show failed: gone\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        auto holder = platform::claim_folder(dir / "program");
        ASSERT_TRUE(holder);
        if (row.serve) row.serve(**holder);
        const Decision later = decide(dir / "program", row.timeout);
        EXPECT_FALSE(later.claimed);
        EXPECT_EQ(later.exit_code, 1);
        EXPECT_EQ(later.err, "kelvane is already running from " + (dir / "program").string() + row.after_folder);
    }
}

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

}  // namespace
}  // namespace kelvane::shell
