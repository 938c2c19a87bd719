// Sizes of a plan's items under the time budget: a large tree counted on at most four
// workers, and items the budget did not reach reported as unavailable, never as a partial sum.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "tests/helper/appuninstall/UninstallTestSupport.h"
#include "tests/support/FolderChain.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::ApplicationUninstallItemSizeState;
using testing::UninstallFixture;

// More folders than the four workers allowed, so the upper limit is really put to the test.
constexpr int folderCount = 10;
constexpr int filesPerFolder = 10'000;
constexpr std::uint64_t fileSize = 3;

// 100,000 files in ten folders, made once per run.
class LargeTree {
public:
    // Built on the first call and then shared as const, so the costly tree is made only if a test
    // asks for it and no test can change the list of folders.
    static const LargeTree& shared() {
        static const LargeTree tree;
        return tree;
    }
    std::vector<fsys::path> folders;

private:
    LargeTree() {
        for (int f = 0; f < folderCount; ++f) {
            const auto folder = root_.path() / ("item-" + std::to_string(f));
            fsys::create_directories(folder / "nested");
            for (int i = 0; i < filesPerFolder; ++i) {
                // Even numbers go into the folder itself and odd ones into nested, f0 and f1 for
                // example, so half of each sum is reached only by descending a level.
                const auto file = folder / (i % 2 ? "nested" : ".") / ("f" + std::to_string(i));
                int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    // Sets the length without writing data. The sum expected is therefore of file
                    // lengths, not of the disk space taken up.
                    if (::ftruncate(fd, fileSize) != 0) ADD_FAILURE() << "ftruncate " << file;
                    ::close(fd);
                }
            }
            folders.push_back(folder);
        }
    }
    velmar::testing::TemporaryRoot root_;
};

// The two vectors run in parallel: items[i] and targets[i] stand for the same path, and countBytes
// is checked to put its outcome in both.
struct Plan {
    std::vector<protocol::ApplicationUninstallPlanItem> items;
    std::vector<ApplicationUninstallPlanTarget> targets;
};

Plan planOf(const std::vector<fsys::path>& paths) {
    Plan plan;
    for (const auto& path : paths) {
        auto status = fs::statPath(path);
        protocol::ApplicationUninstallPlanItem item;
        // The last part of the path serves as the id, so the paths of one plan need different last
        // names.
        item.id = path.filename().string();
        item.path = path.string();
        ApplicationUninstallPlanTarget target;
        target.itemID = item.id;
        // Passed on as given, with no links resolved, so a link at the top of an item reaches the
        // engine as a link.
        target.canonicalPath = path.string();
        target.device = status ? static_cast<std::uint64_t>(status->device) : 0;
        plan.items.push_back(item);
        plan.targets.push_back(target);
    }
    return plan;
}

class ByteCountTest : public ::testing::Test {
protected:
    UninstallFixture fixture_{4242, 4343};
};

TEST_F(ByteCountTest, CountsAHundredThousandFilesOnAtMostFourWorkers) {
    const auto& tree = LargeTree::shared();
    std::atomic<int> active{0}, most{0};
    // Wraps the real iteration to count how many items are being walked at once. It is called from
    // several threads, hence the atomics.
    fixture_.configuration.directoryEntryIterator = [&](int fd, const std::function<bool()>& go,
                                                        const std::function<bool(const std::string&)>& visit) {
        // Only the item's top folder counts as one worker measuring.
        thread_local int depth = 0;
        // For item-0 depth goes from 0 to 1 and active rises; its nested folder, visited on the
        // same thread within that call, brings depth to 2 and changes nothing. active falls again
        // only when the outermost call returns.
        if (depth++ == 0) {
            int now = ++active;
            int seen = most.load();
            // Raises most to now unless another thread has already stored more. A failed exchange
            // loads the current value into seen, so the comparison is made afresh each time round.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {}
        }
        auto result = SecureFileOperations::forEachDirectoryEntry(fd, go, visit);
        if (--depth == 0) --active;
        return result;
    };
    fixture_.rebuild();
    auto plan = planOf(tree.folders);
    fixture_.engine().countBytes(plan.items, plan.targets, [] { return false; });
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
        EXPECT_EQ(plan.items[i].sizeState, ApplicationUninstallItemSizeState::available);
        // 10,000 files of 3 bytes, so 30,000 for each folder, both levels together.
        EXPECT_EQ(plan.items[i].byteCount, filesPerFolder * fileSize);
        EXPECT_EQ(plan.targets[i].sizeState, ApplicationUninstallItemSizeState::available);
        EXPECT_EQ(plan.items[i].id, tree.folders[i].filename().string());  // in the items' order
    }
    EXPECT_LE(most.load(), 4);
    // Without a lower bound, counting one item after another would pass as well; the test wants
    // real overlap.
    EXPECT_GE(most.load(), 2);
    std::printf("most items measured at once: %d\n", most.load());
}

TEST_F(ByteCountTest, ItemsTheDeadlineCutShortAreUnavailableAndTheCountStillEnds) {
    const auto& tree = LargeTree::shared();
    // Every reading of the clock moves it on a millisecond: the budget of half a second runs out
    // long before ten thousand entries are read.
    std::atomic<long> ticks{0};
    // Atomic because the clock may be read by several workers at once. At a millisecond a reading,
    // the 0.5 seconds are used up after about 500 readings, however fast the machine is.
    fixture_.configuration.monotonicNow = [&] { return static_cast<double>(++ticks) / 1000.0; };
    fixture_.configuration.inspectionByteCountTimeLimit = 0.5;
    fixture_.rebuild();
    const auto small = fixture_.root().path() / "small";
    velmar::testing::writeTextFile(small / "one", "12345");
    // The small folder comes first so that it is finished while there is still time; the loop
    // below starts at 1 to leave it out.
    std::vector<fsys::path> paths{small};
    paths.insert(paths.end(), tree.folders.begin(), tree.folders.begin() + 3);
    auto plan = planOf(paths);
    fixture_.engine().countBytes(plan.items, plan.targets, [] { return false; });
    EXPECT_EQ(plan.items[0].byteCount, 5u);
    for (std::size_t i = 1; i < plan.items.size(); ++i) {
        EXPECT_EQ(plan.items[i].sizeState, ApplicationUninstallItemSizeState::unavailable);
        // What had been added up before the deadline must not show: an item cut short carries no
        // number at all.
        EXPECT_FALSE(plan.items[i].byteCount);
        EXPECT_EQ(plan.targets[i].sizeState, ApplicationUninstallItemSizeState::unavailable);
    }
}

TEST_F(ByteCountTest, NothingIsMeasuredWithoutTimeOrAfterCancellationAndLinksAreNotCounted) {
    const auto folder = fixture_.root().path() / "folder";
    velmar::testing::writeTextFile(folder / "file", "abc");
    velmar::testing::writeTextFile(fixture_.root().path() / "big", std::string(10'000, 'x'));
    // Following this link would make the sum 10,003 instead of 3. The second link stands at the
    // top of an item of its own, which must then be unavailable rather than measured through it.
    fsys::create_symlink(fixture_.root().path() / "big", folder / "link");
    fsys::create_symlink(folder, fixture_.root().path() / "top-link");

    auto plan = planOf({folder, fixture_.root().path() / "top-link"});
    fixture_.engine().countBytes(plan.items, plan.targets, [] { return false; });
    EXPECT_EQ(plan.items[0].byteCount, 3u);
    EXPECT_EQ(plan.items[1].sizeState, ApplicationUninstallItemSizeState::unavailable);

    // A fresh plan for each call, since countBytes writes into the one it is given and an earlier
    // result could hide a missing one.
    auto cancelled = planOf({folder});
    fixture_.engine().countBytes(cancelled.items, cancelled.targets, [] { return true; });
    EXPECT_EQ(cancelled.items[0].sizeState, ApplicationUninstallItemSizeState::unavailable);

    // Zero means no time at all, not a count without limit.
    fixture_.configuration.inspectionByteCountTimeLimit = 0;
    fixture_.rebuild();
    auto noTime = planOf({folder});
    fixture_.engine().countBytes(noTime.items, noTime.targets, [] { return false; });
    EXPECT_EQ(noTime.items[0].sizeState, ApplicationUninstallItemSizeState::unavailable);
}

// Each level of a walk holds a descriptor and a stack frame: a user's tree is measured down to
// the depth every walk stops at, and a deeper one is not measured at all.
TEST_F(ByteCountTest, ATreeDeeperThanAnyWalkGoesIsUnavailable) {
    const auto within = fixture_.root().path() / "within", beyond = fixture_.root().path() / "beyond";
    velmar::testing::writeTextFile(within / "file", "12345");
    velmar::testing::writeTextFile(beyond / "file", "12345");
    // The two chains differ by a single level, which pins the limit exactly: one short of
    // maximumTreeDepth is still measured, maximumTreeDepth itself is not.
    velmar::testing::FolderChain deepest(within, fs::maximumTreeDepth - 1), tooDeep(beyond, fs::maximumTreeDepth);

    auto plan = planOf({within, beyond});
    fixture_.engine().countBytes(plan.items, plan.targets, [] { return false; });
    EXPECT_EQ(plan.items[0].sizeState, ApplicationUninstallItemSizeState::available);
    EXPECT_EQ(plan.items[0].byteCount, 5u);
    // The five bytes of beyond lie right at its top and are easily reached, yet they must not be
    // reported as the size of a tree not walked to its end.
    EXPECT_EQ(plan.items[1].sizeState, ApplicationUninstallItemSizeState::unavailable);
    EXPECT_FALSE(plan.items[1].byteCount);
}

}  // namespace
}  // namespace velmar::helper
