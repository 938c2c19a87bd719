/*
 * Runs a multi-threaded folder walk over real folders in a scratch directory, and checks what its
 * visitor was shown and how the walk ended. Most tests build one wide tree, open its root and hand
 * the walk a visitor that records each entry under a lock before answering enter, skip or stop.
 * The result has two layers: a failed Expected carries an errno value, while a successful one
 * holds a bool that is false when a visitor stopped the walk. Records are read without the lock,
 * so only after the walk has returned.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/fs/ParallelTreeWalk.h"
#include "tests/support/OpenFolder.h"
#include "tests/support/TestSupport.h"

namespace velmar::fs {
namespace {

namespace fsys = std::filesystem;
using testing::openFolder;
using testing::TemporaryFolder;
using testing::writeTextFile;

// Folders wide and nested enough that every thread lists some, with links out of the tree
// that no walk may follow.
struct WideTree {
    TemporaryFolder scratch;
    // Must stay declared after scratch: members are initialised in declaration order, and this one
    // reads scratch.path().
    fsys::path tree = scratch.path() / "tree";

    WideTree() {
        for (int group = 0; group < 24; ++group) {
            const auto folder = tree / ("g" + std::to_string(group));
            // Each group adds ten entries: itself, six files, inner, deeper and leaf. With the
            // root and the link that makes 242 visits, or at least 24 ms of recorder sleep when
            // one thread does them all.
            for (int file = 0; file < 6; ++file) writeTextFile(folder / ("f" + std::to_string(file)), "x");
            writeTextFile(folder / "inner/deeper/leaf", "y");
        }
        writeTextFile(scratch.path() / "outside/secret", "s");
        fsys::create_directory_symlink(scratch.path() / "outside", tree / "g0/out");
    }
};

// What a walk saw: each entry's relative path, how often, and whether its parent descriptor
// holds it under its name. Each visit takes a moment, so that the walk lasts long enough for
// its helper threads to start.
struct Seen {
    std::mutex mutex;
    std::map<std::string, int> count;
    std::set<std::thread::id> threads;
    bool parentsHoldEntries = true;

    // The visitor keeps a pointer to this object, which must therefore outlive the walk, but its
    // own copy of decide. An empty decide enters everything.
    TreeVisitor recorder(std::function<Visit(const TreeEntry&)> decide = {}) {
        return [this, decide](const TreeEntry& entry) -> Expected<Visit> {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            struct stat status {};
            // The root has an empty relative path and no name to look up in a parent, so it counts
            // as held. Links are compared by their own inode, not their target's.
            const bool held = entry.relative.empty() ||
                              (::fstatat(entry.parentFd, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                               status.st_ino == entry.status.inode);
            // Taken only after the sleep and the lookup, so that visits on different threads can
            // overlap. It is still held while decide runs, so a decide callback may change
            // captured state without a lock of its own.
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            ++count[entry.relative];
            parentsHoldEntries = parentsHoldEntries && held;
            return decide ? decide(entry) : Visit::enter;
        };
    }
    std::set<std::string> paths() const {
        std::set<std::string> keys;
        for (const auto& [path, times] : count) keys.insert(path);
        return keys;
    }
};

class ParallelTreeWalk : public ::testing::TestWithParam<unsigned> {};

TEST_P(ParallelTreeWalk, VisitsWhatTheSequentialWalkVisitsOnceEach) {
    WideTree fixture;
    auto root = openFolder(fixture.tree);
    Seen sequential;
    ASSERT_TRUE(visitTree(root.get(), WalkFlags::sameDevice, sequential.recorder()));
    Seen parallel;
    auto walked = visitTreeInParallel(root.get(), WalkFlags::sameDevice, parallel.recorder(), GetParam());
    ASSERT_TRUE(walked) << walked.error().message;
    EXPECT_TRUE(*walked);
    EXPECT_EQ(parallel.paths(), sequential.paths());
    // Comparing the two walks would miss a link that both of them followed.
    EXPECT_FALSE(parallel.count.contains("g0/out/secret"));
    // The path sets hide repeated visits; the counts show them.
    for (const auto& [path, times] : parallel.count) EXPECT_EQ(times, 1) << path;
    EXPECT_TRUE(parallel.parentsHoldEntries);
    if (GetParam() > 1) {
        // Scheduling decides how many helpers get a share, so only a second thread is required,
        // not all four.
        EXPECT_GT(parallel.threads.size(), 1u);
    }
}

TEST_P(ParallelTreeWalk, SkippedFoldersStayUnlistedAndAStopEndsTheWalk) {
    WideTree fixture;
    auto root = openFolder(fixture.tree);
    Seen skipping;
    auto skipped = visitTreeInParallel(root.get(), WalkFlags::none, skipping.recorder([](const TreeEntry& entry) {
        return entry.name == "inner" ? Visit::skip : Visit::enter;
    }), GetParam());
    ASSERT_TRUE(skipped && *skipped);
    EXPECT_TRUE(skipping.count.contains("g3/inner"));
    // The trailing slash matches only what lies beneath: g3/inner passes, g3/inner/deeper would
    // not.
    for (const auto& path : skipping.paths()) EXPECT_EQ(path.find("/inner/"), std::string::npos) << path;

    Seen stopping;
    auto stopped = visitTreeInParallel(root.get(), WalkFlags::none, stopping.recorder([](const TreeEntry& entry) {
        return entry.name == "deeper" ? Visit::stop : Visit::enter;
    }), GetParam());
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(*stopped);
    // Other threads may still be visiting when one answers stop, so the number of visits is left
    // open.
    for (const auto& path : stopping.paths()) EXPECT_EQ(path.find("/deeper/"), std::string::npos) << path;
}

TEST_P(ParallelTreeWalk, TheFirstFailureOnAnyThreadEndsTheWalk) {
    WideTree fixture;
    auto root = openFolder(fixture.tree);
    auto failed = visitTreeInParallel(root.get(), WalkFlags::none, [](const TreeEntry& entry) -> Expected<Visit> {
        // All 24 leaves fail with the same code, so the result does not depend on which thread
        // meets one first.
        if (entry.name == "leaf") return unexpected(systemError(entry.relative, EIO));
        return Visit::enter;
    }, GetParam());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().systemCode, EIO);

    Seen deep;
    // The last argument limits the depth to 2, while g0/inner/deeper/leaf lies four levels down.
    auto tooDeep = visitTreeInParallel(root.get(), WalkFlags::none, deep.recorder(), GetParam(), 2);
    ASSERT_FALSE(tooDeep);
    EXPECT_EQ(tooDeep.error().systemCode, ELOOP);
}

INSTANTIATE_TEST_SUITE_P(Threads, ParallelTreeWalk, ::testing::Values(1u, 4u));

// A folder swapped for another after it was visited is not listed in its place: the walk ends.
TEST(ParallelTreeWalkSwap, AFolderReplacedAfterItsVisitEndsTheWalk) {
    WideTree fixture;
    auto root = openFolder(fixture.tree);
    auto walked = visitTreeInParallel(root.get(), WalkFlags::none, [&](const TreeEntry& entry) -> Expected<Visit> {
        if (entry.relative == "g5") {
            // Moved rather than deleted, the old folder keeps its inode in use, so the new g5
            // cannot receive the same number and pass for it.
            fsys::rename(fixture.tree / "g5", fixture.scratch.path() / "moved");
            fsys::create_directory(fixture.tree / "g5");
        }
        return Visit::enter;
    }, 1);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().systemCode, ENOENT);
}

TEST(ParallelTreeWalkMounts, AnotherVolumeIsVisitedButNotEntered) {
    TemporaryFolder scratch;
    const auto mounted = scratch.path() / "tree/volume";
    writeTextFile(scratch.path() / "tree/plain", "x");
    fsys::create_directories(mounted);
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a volume here";
    // Written after the mount, so the file lies on the tmpfs; entering the volume would add
    // volume/kept to the paths seen.
    writeTextFile(mounted / "kept", "on another volume");
    auto root = openFolder(scratch.path() / "tree");
    Seen seen;
    std::set<std::string> foreign;
    auto walked = visitTreeInParallel(root.get(), WalkFlags::sameDevice, seen.recorder([&](const TreeEntry& entry) {
        if (entry.otherMount) foreign.insert(entry.relative);
        return Visit::enter;
    }), 4);
    ::umount2(mounted.c_str(), MNT_DETACH);
    // Checked only after the unmount, because a failing ASSERT returns at once and would leave the
    // volume mounted.
    ASSERT_TRUE(walked && *walked);
    EXPECT_EQ(seen.paths(), (std::set<std::string>{"", "plain", "volume"}));
    EXPECT_EQ(foreign, (std::set<std::string>{"volume"}));
}

}  // namespace
}  // namespace velmar::fs
