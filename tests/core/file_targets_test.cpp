/*
 * Checks a list of paths that stores its entries as native units in a block which copies can
 * share. The first tests fill a list from paths or from UTF-8 text and read it back by index, by
 * iterator and by comparison, with spelling, order and entry boundaries all significant. The later
 * ones compare the address of the first entry's units before and after a change, which shows
 * whether the list kept its block or moved to another.
 */
#include "app/core/file_targets.hpp"

#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kelvane {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Paths = std::vector<fs::path>;

const Paths kThree = {"/p/a.png", utf8_path("/p/\xE5\xA3\x81.jpg"), "C:\\p\\b.png"};

TEST(FileTargetsTest, HoldsEachPathExactlyAsGivenInOrder) {
    const fs::path not_text = path_with_invalid_text("/p/", ".png");
    // An empty path, invalid text and a repeated entry are all in here, so a list that skips,
    // cleans up or merges entries fails. The path type counts "/p//a.png" and "/p/a.png" as equal,
    // yet both spellings must come back.
    const Paths given = {"/p/a.png", "", not_text, "/p//a.png", "/p/./a.png", "/p/a.png"};
    const FileTargets list(given);
    // Must hold before the loop, which indexes the list up to given.size().
    ASSERT_EQ(list.size(), given.size());
    EXPECT_FALSE(list.empty());
    for (std::size_t i = 0; i < given.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list.native(i), FileTargets::Native(given[i].native()));
        // Compares native units because == on the paths themselves would accept "/p/a.png" in
        // place of "/p//a.png".
        EXPECT_EQ(list[i].native(), given[i].native());
    }
    EXPECT_EQ(list, given);
    std::size_t seen = 0;
    for (const fs::path& p : list) EXPECT_EQ(p.native(), given[seen++].native());
    // Catches an iteration that stops early, which the loop alone would pass.
    EXPECT_EQ(seen, given.size());
    EXPECT_EQ(list.end() - list.begin(), static_cast<std::ptrdiff_t>(given.size()));

    EXPECT_TRUE(FileTargets().empty());
    EXPECT_EQ(FileTargets().size(), 0u);
    // The two iterators come from different empty lists, so they must compare equal without
    // sharing a list.
    EXPECT_EQ(FileTargets().begin(), FileTargets().end());
}

TEST(FileTargetsTest, EqualityIsByteForByte) {
    EXPECT_EQ(FileTargets(kThree), kThree);
    EXPECT_EQ(FileTargets(kThree), FileTargets({kThree[0], kThree[1], kThree[2]}));
    EXPECT_EQ(FileTargets(), FileTargets(Paths{}));
    // Paths that the path type itself counts as equal are other entries.
    EXPECT_FALSE(FileTargets({"/p//a.png"}) == Paths{"/p/a.png"});
    EXPECT_FALSE(FileTargets({"/p//a.png"}) == FileTargets({"/p/a.png"}));
    // A list that is only the beginning of another is not equal to it: one entry against two.
    EXPECT_FALSE(FileTargets({"/p/a.png"}) == FileTargets({"/p/a.png", "/p/a.png"}));
    // Where one entry ends counts, not only the units.
    EXPECT_FALSE(FileTargets({"/p/ab", "c"}) == FileTargets({"/p/a", "bc"}));
}

TEST(FileTargetsTest, TextEntriesArePathsOfThatText) {
    FileTargets list;
    list.push_back_text("/p/a.png");
    list.push_back_text("/p/\xE5\xA3\x81.jpg");
    list.push_back_text("/p/\xF0\x9F\x98\x80.png");  // outside the basic plane: a surrogate pair on Windows
    // Empty text still adds an entry, so four are expected, the last an empty path.
    list.push_back_text("");
    EXPECT_EQ(list, (Paths{utf8_path("/p/a.png"), utf8_path("/p/\xE5\xA3\x81.jpg"),
                           utf8_path("/p/\xF0\x9F\x98\x80.png"), fs::path()}));
}

// A copy shares the block until one of the two changes: the changed one gets
// a block of its own and the other keeps what it held.
TEST(FileTargetsTest, ACopySharesTheBlockAndAChangeLeavesTheOtherCopyAsItWas) {
    struct Row {
        const char* name;
        std::function<void(FileTargets&)> change;
        Paths expected;
        bool still_shared = false;  // nothing changed, so nothing was copied
    };
    const Row rows[] = {
        {"push_back", [](FileTargets& l) { l.push_back("/p/new.png"); },
         {kThree[0], kThree[1], kThree[2], "/p/new.png"}},
        {"emplace_back", [](FileTargets& l) { l.emplace_back("/p/new.png"); },
         {kThree[0], kThree[1], kThree[2], "/p/new.png"}},
        {"push_back_text", [](FileTargets& l) { l.push_back_text("/p/new.png"); },
         {kThree[0], kThree[1], kThree[2], "/p/new.png"}},
        {"reserve, then push_back", [](FileTargets& l) {
             l.reserve(10, 100);
             l.push_back("/p/new.png");
         },
         {kThree[0], kThree[1], kThree[2], "/p/new.png"}},
        {"clear", [](FileTargets& l) { l.clear(); }, {}},
        {"retain_if dropping one", [](FileTargets& l) {
             l.retain_if([](FileTargets::Native n) { return n != FileTargets::Native(fs::path("/p/a.png").native()); });
         },
         {kThree[1], kThree[2]}},
        {"retain_if dropping all", [](FileTargets& l) { l.retain_if([](FileTargets::Native) { return false; }); }, {}},
        {"retain_if keeping all", [](FileTargets& l) { l.retain_if([](FileTargets::Native) { return true; }); },
         kThree, true},
        {"assignment of a new list", [](FileTargets& l) { l = {"/q.png"}; }, {"/q.png"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Built anew for each row, so no row sees what an earlier change did.
        const FileTargets original(kThree);
        FileTargets copy = original;
        // One block for both: the same units, not equal ones.
        ASSERT_EQ(copy.native(0).data(), original.native(0).data());
        row.change(copy);
        EXPECT_EQ(original, kThree);
        EXPECT_EQ(copy, row.expected);
        // The clear row and the row that drops everything leave no entry 0 to take an address
        // from.
        if (!copy.empty()) {
            // Equal addresses are expected only where still_shared is set: true for retain_if
            // keeping all, false for push_back.
            EXPECT_EQ(copy.native(0).data() == original.native(0).data(), row.still_shared);
        }
    }
}

TEST(FileTargetsTest, AListOfItsOwnGrowsInPlace) {
    FileTargets list(kThree);
    // Comes before the address is taken, since reserve itself may move the units; only the
    // push_back after it must not.
    list.reserve(1, 64);
    const auto* units = list.native(0).data();
    list.push_back("/p/new.png");
    EXPECT_EQ(list.native(0).data(), units);
    {
        // A copy that is gone again leaves the list its own.
        const FileTargets copy = list;
    }
    list.reserve(1, 64);
    // Taken afresh because the second reserve may have moved the block. Were the list still
    // treated as shared here, push_back would move the units and the check below would fail.
    const auto* after = list.native(0).data();
    list.push_back("/p/other.png");
    EXPECT_EQ(list.native(0).data(), after);
    EXPECT_EQ(list, (Paths{kThree[0], kThree[1], kThree[2], "/p/new.png", "/p/other.png"}));
}

}  // namespace
}  // namespace kelvane
