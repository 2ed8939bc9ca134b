// The claim one running program holds on its folder, and the show request a
// later start sends to it: in this process, in child processes, and (as
// root) from a process of another user.

#include "platform/process/single_start.hpp"

#include "tests/core/file_test_support.hpp"
#include "tests/platform/forked_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <glib.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace kelvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempFolder;

// A show request's or a claim's outcome as text.
std::string describe(const Expected<void, ShowRequestError>& shown) { return testing_support::show_request_text(shown); }
std::string describe(const Expected<std::unique_ptr<FolderClaim>, ClaimFailure>& claim) {
    return testing_support::claim_text(claim);
}

TEST(FolderClaim, OneHolderPerFolderUntilItGoes) {
    TempFolder dir;
    auto first = claim_folder(dir / "a");
    ASSERT_EQ(describe(first), "claimed");
    EXPECT_EQ(describe(claim_folder(dir / "a")), "taken");
    // Another folder is another claim.
    auto other = claim_folder(dir / "b");
    EXPECT_EQ(describe(other), "claimed");
    EXPECT_EQ(describe(claim_folder(dir / "b")), "taken");
    first->reset();
    EXPECT_EQ(describe(claim_folder(dir / "a")), "claimed");
}

TEST(FolderClaim, WhichPathsNameTheSameFolder) {
    struct Row {
        const char* name;
        fs::path first, second;
        bool same;
    };
    TempFolder dir;
    const Row rows[] = {
        {"the same path", dir / "Kelvane", dir / "Kelvane", true},
        {"a folder inside it", dir / "Kelvane", dir / "Kelvane" / "x", false},
        {"a neighbour whose name begins the same", dir / "Kelvane", dir / "Kelvane2", false},
#ifdef _WIN32
        // Windows finds a folder whatever the case of its name.
        {"another case", dir / "Kelvane", dir / "KELVANE", true},
        {"a name beyond Latin-1 in another case", dir / L"\u0394elta", dir / L"\u03b4ELTA", true},
#else
        {"another case", dir / "Kelvane", dir / "KELVANE", false},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto first = claim_folder(row.first);
        ASSERT_EQ(describe(first), "claimed");
        EXPECT_EQ(describe(claim_folder(row.second)), row.same ? "taken" : "claimed");
    }
}

TEST(ShowRequest, NobodyHoldsTheFolder) {
    TempFolder dir;
    EXPECT_EQ(describe(request_show(dir / "a", 1s)), "not held");
    // Nor after a holder has gone.
    // Claimed and let go at once.
    (void)claim_folder(dir / "a");
    EXPECT_EQ(describe(request_show(dir / "a", 1s)), "not held");
}

#ifdef _WIN32

TEST(ShowRequest, TheWindowsProgramHasNoWindowToShow) {
    TempFolder dir;
    auto claim = claim_folder(dir / "a");
    ASSERT_EQ(describe(claim), "claimed");
    (*claim)->serve([] { return Expected<void, std::string>{}; });
    EXPECT_EQ(describe(request_show(dir / "a", 1s)), "refused: the program has no window to show on Windows");
}

#else

using testing_support::Forked;
using testing_support::hold;

// A show handler that counts its calls and answers as told.
struct Handler {
    std::atomic<int> calls{0};
    ShowHandler handler(std::function<Expected<void, std::string>()> answer) {
        return [this, answer] {
            ++calls;
            return answer();
        };
    }
};

Expected<void, std::string> shown() { return {}; }

TEST(ShowRequest, TheHolderAnswersWithWhatItsHandlerGives) {
    struct Row {
        const char* name;
        std::function<Expected<void, std::string>()> answer;
        const char* result;
    };
    const Row rows[] = {
        {"shown", shown, "shown"},
        {"not shown", [] { return Expected<void, std::string>(unexpected(std::string("show failed: no"))); },
         "not shown: show failed: no"},
        // The answer is one line.
        {"a reason over two lines",
         [] { return Expected<void, std::string>(unexpected(std::string("first\nsecond\r"))); },
         "not shown: first second "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        auto claim = claim_folder(dir / "a");
        ASSERT_EQ(describe(claim), "claimed");
        Handler handler;
        (*claim)->serve(handler.handler(row.answer));
        EXPECT_EQ(describe(request_show(dir / "a", 5s)), row.result);
        EXPECT_EQ(handler.calls, 1);
        // The holder goes on answering.
        EXPECT_EQ(describe(request_show(dir / "a", 5s)), row.result);
        EXPECT_EQ(handler.calls, 2);
    }
}

TEST(ShowRequest, RequestsAtTheSameTimeAreAllAnswered) {
    TempFolder dir;
    auto claim = claim_folder(dir / "a");
    ASSERT_EQ(describe(claim), "claimed");
    Handler handler;
    (*claim)->serve(handler.handler(shown));
    constexpr int kStarts = 20;
    std::vector<std::string> results(kStarts);
    std::vector<std::thread> starts;
    for (int i = 0; i < kStarts; ++i)
        starts.emplace_back([&, i] { results[i] = describe(request_show(dir / "a", 10s)); });
    for (auto& t : starts) t.join();
    EXPECT_EQ(results, std::vector<std::string>(kStarts, "shown"));
    EXPECT_EQ(handler.calls, kStarts);
}

// A socket connected to the holder of the folder's claim by hand, by the
// name "kelvane-" and the SHA-256 of the folder's path; -1 when it cannot be.
int connect_to_holder(const fs::path& folder, int flags) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, folder.c_str(), -1);
    const std::string name = std::string("kelvane-") + digest;
    g_free(digest);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(ShowRequest, AHolderThatDoesNotAnswerInTime) {
    TempFolder dir;
    {
        SCOPED_TRACE("a holder that never serves");
        auto claim = claim_folder(dir / "a");
        ASSERT_EQ(describe(claim), "claimed");
        EXPECT_EQ(describe(request_show(dir / "a", 300ms)), "no answer");
        // Its queue full of other starts, a connect has to wait; it waits
        // no longer than the start does.
        std::vector<int> queued;
        for (int fd; queued.size() < 1000 && (fd = connect_to_holder(dir / "a", SOCK_NONBLOCK)) >= 0;)
            queued.push_back(fd);
        ASSERT_LT(queued.size(), 1000u);
        // On a thread of its own, so that a connect that waits for ever
        // fails the test instead of holding it up.
        auto result = std::make_shared<std::promise<std::string>>();
        std::future<std::string> answered = result->get_future();
        std::thread([result, folder = dir / "a"] { result->set_value(describe(request_show(folder, 300ms))); }).detach();
        ASSERT_EQ(answered.wait_for(5s), std::future_status::ready) << "the request waits for ever";
        EXPECT_EQ(answered.get(), "no answer");
        for (int fd : queued) close(fd);
    }
    {
        SCOPED_TRACE("a holder whose handler takes longer than the start waits");
        auto claim = claim_folder(dir / "b");
        ASSERT_EQ(describe(claim), "claimed");
        std::atomic<bool> slow{true};
        Handler handler;
        (*claim)->serve(handler.handler([&] {
            if (slow) std::this_thread::sleep_for(600ms);
            return shown();
        }));
        EXPECT_EQ(describe(request_show(dir / "b", 200ms)), "no answer");
        slow = false;
        // Once through, it answers the next start.
        EXPECT_EQ(describe(request_show(dir / "b", 5s)), "shown");
        EXPECT_EQ(handler.calls, 2);
    }
}

TEST(ShowRequest, ARequestWhoseStartGaveUpIsNotShown) {
    TempFolder dir;
    auto claim = claim_folder(dir / "a");
    ASSERT_EQ(describe(claim), "claimed");
    // Asked, and gone, before the holder got to it.
    const int fd = connect_to_holder(dir / "a", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "show\n", 5), 5);
    close(fd);
    Handler handler;
    (*claim)->serve(handler.handler(shown));
    // The next request is answered, so the one before it has been dealt with.
    EXPECT_EQ(describe(request_show(dir / "a", 5s)), "shown");
    EXPECT_EQ(handler.calls, 1);
}

TEST(FolderClaim, AHolderThatIsKilledFreesTheClaim) {
    TempFolder dir;
    const fs::path folder = dir / "a";
    Forked holder([&] { return hold(folder); });
    ASSERT_EQ(holder.line(), "claimed");
    EXPECT_EQ(describe(claim_folder(folder)), "taken");
    holder.end();
    EXPECT_EQ(describe(claim_folder(folder)), "claimed");
}

TEST(FolderClaim, AChildProcessDoesNotKeepTheClaim) {
    TempFolder dir;
    auto claim = claim_folder(dir / "a");
    ASSERT_EQ(describe(claim), "claimed");
    // A program the holder starts (the web view's processes, say) outlives
    // the holder's claim without holding it.
    char sleep_program[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_program, seconds, nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    claim->reset();
    EXPECT_EQ(describe(claim_folder(dir / "a")), "claimed");
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
}

TEST(ShowRequest, AHolderThatEndsWhileTheRequestWaitsIsNoLongerHeld) {
    TempFolder dir;
    auto claim = claim_folder(dir / "a");
    ASSERT_EQ(describe(claim), "claimed");
    std::thread end([&] {
        std::this_thread::sleep_for(200ms);
        claim->reset();
    });
    EXPECT_EQ(describe(request_show(dir / "a", 5s)), "not held");
    end.join();
}

class OtherUser : public ::testing::Test {
protected:
    static constexpr uid_t kNobody = 65534;
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a process as another user";
    }
};

TEST_F(OtherUser, AHolderOfAnotherUserIsNotAsked) {
    TempFolder dir;
    const fs::path folder = dir / "a";
    Forked holder([&] { return hold(folder, shown); }, kNobody);
    ASSERT_EQ(holder.line(), "claimed");
    EXPECT_EQ(describe(claim_folder(folder)), "taken");
    EXPECT_EQ(describe(request_show(folder, 5s)), "other user 65534");
}

TEST_F(OtherUser, ARequestFromAnotherUserIsRefused) {
    TempFolder dir;
    const fs::path folder = dir / "a";
    auto claim = claim_folder(folder);
    ASSERT_EQ(describe(claim), "claimed");
    Handler handler;
    (*claim)->serve(handler.handler(shown));
    {
        SCOPED_TRACE("a later start of another user");
        Forked start([&] { return describe(request_show(folder, 5s)); }, kNobody);
        EXPECT_EQ(start.line(), "other user 0");
    }
    {
        SCOPED_TRACE("a process of another user that asks all the same");
        Forked asker(
            [&] {
                const int fd = connect_to_holder(folder, 0);
                if (fd < 0) return std::string("cannot connect");
                (void)!write(fd, "show\n", 5);
                std::string answer;
                char c;
                while (read(fd, &c, 1) == 1 && c != '\n') answer.push_back(c);
                return answer;
            },
            kNobody);
        EXPECT_EQ(asker.line(), "refused the request came from another user");
    }
    EXPECT_EQ(handler.calls, 0);
    // The holder's own user is served as before.
    EXPECT_EQ(describe(request_show(folder, 5s)), "shown");
}

#endif

}  // namespace
}  // namespace kelvane::platform
