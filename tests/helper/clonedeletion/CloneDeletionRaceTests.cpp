// Clone deletion while a process of the user keeps exchanging folders inside what is being
// removed with links to a folder of root's: whatever the execution answers, root's folder
// never changes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>

#include "tests/helper/clonedeletion/DeletionTestSupport.h"
#include "tests/support/FolderSwapper.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using testing::DeletionFixture;
using velmar::testing::FolderSwapper;
using velmar::testing::writeTextFile;

// Reads a tree into "path=text" entries, with "/" in place of the text for what is no regular
// file, so an added, removed or altered entry makes two sets differ. Links to folders are listed
// but not entered.
std::set<std::string> contentsOf(const fsys::path& folder) {
    std::set<std::string> entries;
    for (const auto& entry : fsys::recursive_directory_iterator(folder))
        entries.insert(entry.path().string() + "=" +
                       (entry.is_regular_file() ? velmar::testing::readTextFile(entry.path()) : std::string("/")));
    return entries;
}

TEST(CloneDeletionRace, TheCanaryOfRootSurvivesEveryExecutionWhileTheUserSwapsFoldersForLinks) {
    auto user = velmar::testing::testUser();
    if (!user) GTEST_SKIP() << "no test account";
    DeletionFixture fixture(user->uid, user->gid);
    const auto canary = fixture.root().path() / "canary";
    // The same names as in the swapped folders: removal by path through a swapped-in link would
    // reach them.
    for (int i = 0; i < 30; ++i) writeTextFile(canary / "sub" / ("file-" + std::to_string(i)), "root's");
    const auto canaryBefore = contentsOf(canary);

    const auto cache = fixture.library() / "Caches" / fixture.b();
    const auto userData = fixture.cloneFolder() / "UserData";
    // Three seconds or 40 rounds, whichever ends first; a round already begun runs to its end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::uint64_t swaps = 0;
    int rounds = 0, completed = 0;
    while (std::chrono::steady_clock::now() < deadline && rounds < 40) {
        ++rounds;
        // Planted anew each round, because the last one removed the clone folder, by execution or
        // by the cleanup below.
        fixture.plantClone();
        for (int i = 0; i < 30; ++i) {
            writeTextFile(cache / "swapped" / ("file-" + std::to_string(i)), "x");
            writeTextFile(userData / "swapped" / ("file-" + std::to_string(i)), "x");
        }
        for (const auto& folder : {cache, userData}) fsys::create_directory_symlink(canary / "sub", folder / "decoy");
        fixture.giveToUser(cache);
        fixture.giveToUser(fixture.cloneFolder());
        // The plan is made while the folders are still at rest, so only the execution meets the
        // swapping.
        auto inspected = fixture.engine().inspect(fixture.request());
        ASSERT_TRUE(inspected.hasValue()) << inspected.error().displayText();
        {
            FolderSwapper inCache(*user, cache / "swapped", cache / "decoy");
            FolderSwapper inClone(*user, userData / "swapped", userData / "decoy");
            // A refused execution is no failure here; it just isn't counted as completed.
            if (fixture.engine().execute({inspected->planID})) ++completed;
            swaps += inCache.stop() + inClone.stop();
        }
        // Compared only after both swappers have stopped, and before the cleanup, so a change can
        // only come from this round.
        ASSERT_EQ(contentsOf(canary), canaryBefore) << "round " << rounds;
        std::error_code ignored;
        // "swapped" may be left as the link at this point; remove_all deletes a link itself and
        // never what it points to.
        fsys::remove_all(cache, ignored);
        fsys::remove_all(fixture.cloneFolder(), ignored);
    }
    std::printf("clone deletion race: %d rounds, %d completed, %llu swaps\n", rounds, completed,
                static_cast<unsigned long long>(swaps));
    ::testing::Test::RecordProperty("swaps", static_cast<int>(swaps));
    // Without a single swap the canary would have survived for no reason worth testing.
    EXPECT_GT(swaps, 0u);
}

}  // namespace
}  // namespace velmar::helper
