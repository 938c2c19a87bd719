// Race-safe removal of one target: snapshot, whole-tree check, removal children first with
// every entry checked again; the engines' messages for each refusal.
#include "helper/shared/RemovalPlans.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

namespace sfo = SecureFileOperations;
namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using testing::readTextFile;
using testing::TemporaryFolder;
using testing::writeTextFile;

// The result of statPath is dereferenced unchecked, so the path must exist. A link gives its own
// identity, not that of the folder it leads to; the case of a target that is a link relies on
// this.
fs::FileIdentity identityOf(const fsys::path& path) { return fs::identityOf(*fs::statPath(path)); }

// A folder with a tree to remove ("root/target") and a precious file outside it.
struct Removal {
    // Declared first because root and outside are computed from it. Both are made canonical so
    // that the paths in plans and failure details can be compared with them as they stand.
    TemporaryFolder scratch;
    fsys::path root = fsys::canonical(scratch.path()) / "root";
    fsys::path target = root / "target";
    fsys::path outside = fsys::canonical(scratch.path()) / "outside";

    Removal() {
        writeTextFile(target / "a/one", "1");
        writeTextFile(target / "a/two", "2");
        writeTextFile(target / "b/deep/three", "3");
        writeTextFile(target / "top", "top");
        writeTextFile(outside / "precious", "keep");
    }

    sfo::Result<void> remove(const sfo::UninstallHooks& hooks = {}) const { return removeAt(target, hooks); }
    sfo::Result<void> removeAt(const fsys::path& path, const sfo::UninstallHooks& hooks = {}) const {
        // The identity is read right before the call, so it matches what is on disk. A test that
        // needs a stale identity has to record it earlier and call removeVerifiedTarget itself.
        auto identity = identityOf(path);
        return sfo::removeVerifiedTarget(path, root, identity.device, identity.inode, hooks);
    }
    sfo::Result<sfo::UninstallRemovalPlan> plan() const {
        // Only takes the snapshot and removes nothing. Tests use it to run verifyRemovalTree and
        // removeItem as separate steps and change the tree between them.
        auto identity = identityOf(target);
        return sfo::verifyTarget(target, root, identity.device, identity.inode);
    }
};

// ASSERT needs a function returning void and leaves only this helper; the calling test goes on
// after a failure here.
void expectRefused(const sfo::Result<void>& result, HelperErrorCode code, const std::string& message) {
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error().code, code) << result.error().displayText();
    EXPECT_EQ(result.error().message, message) << result.error().displayText();
}

TEST(RemovalPlan, RemovesTheWholeTreeAndTakesLinksInsideItself) {
    Removal removal;
    // Both links lead to the precious file's folder or the file itself. A removal that followed
    // either one would delete or empty something outside the target, which the last check would
    // notice.
    fsys::create_directory_symlink(removal.outside, removal.target / "a/to-outside");
    fsys::create_symlink(removal.outside / "precious", removal.target / "b/to-precious");
    // Two names of one file: removing the first moves the other's change time.
    fsys::create_hard_link(removal.target / "a/one", removal.target / "b/also-one");

    auto removed = removal.remove();
    ASSERT_TRUE(removed.hasValue()) << removed.error().displayText();
    EXPECT_FALSE(fsys::exists(removal.target));
    EXPECT_TRUE(fsys::exists(removal.root));
    EXPECT_EQ(readTextFile(removal.outside / "precious"), "keep");
}

// What is kept below the target stays with the folders on the way to it, each emptied of the
// rest; a kept folder keeps what it holds; a path that names nothing below it keeps nothing.
TEST(RemovalPlan, KeepsWhatItIsToldToKeepBelowTheTarget) {
    Removal removal;
    auto identity = identityOf(removal.target);
    // The last argument lists what to keep. "b/deep" and "a/two" hold back their parents "b" and
    // "a" and the target itself, while the outside folder and the missing path have no effect and
    // cause no failure.
    auto removed = sfo::removeVerifiedTarget(removal.target, removal.root, identity.device, identity.inode, {},
                                             {removal.target / "b/deep", removal.target / "a/two", removal.outside,
                                              removal.target / "missing"});
    ASSERT_TRUE(removed.hasValue()) << removed.error().displayText();
    EXPECT_EQ(readTextFile(removal.target / "b/deep/three"), "3");
    EXPECT_EQ(readTextFile(removal.target / "a/two"), "2");
    EXPECT_FALSE(fsys::exists(removal.target / "a/one"));
    EXPECT_FALSE(fsys::exists(removal.target / "top"));
    EXPECT_EQ(readTextFile(removal.outside / "precious"), "keep");
}

struct PathCase {
    const char* name;
    // Functions rather than paths, because the folders they name exist only once the test has
    // built its own Removal. They may also change the disk before they return.
    std::function<fsys::path(const Removal&)> target;  // the path asked for
    std::function<fsys::path(const Removal&)> allowedRoot;
    HelperErrorCode code;
    const char* message;
};

class RemovalPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(RemovalPathTest, RefusesTargetsOutsideTheRootOrNotTheRecordedEntry) {
    Removal removal;
    // "rootX" begins with the same letters as "root", so comparing the paths as plain strings
    // would take the victim for something inside the root.
    fsys::create_directories(removal.scratch.path() / "rootX/victim");
    fsys::create_directory_symlink(removal.outside, removal.root / "link");
    // The entry the inspection saw: the target, or the link where the link itself is asked for.
    auto recorded = identityOf(removal.target);
    const auto target = GetParam().target(removal);
    // Recording the link's own identity makes device and inode match, so the refusal must come
    // from the target being a link and not from a mismatch.
    if (target == removal.root / "link") recorded = identityOf(target);
    auto result = sfo::removeVerifiedTarget(target, GetParam().allowedRoot(removal), recorded.device, recorded.inode);
    expectRefused(result, GetParam().code, GetParam().message);
    // Holds for every row, as a refusal must come before the first removal. In the replaced target
    // it is the new "a/one" that is found.
    EXPECT_TRUE(fsys::exists(removal.target / "a/one"));
    EXPECT_TRUE(fsys::exists(removal.scratch.path() / "rootX/victim"));
    EXPECT_EQ(readTextFile(removal.outside / "precious"), "keep");
}

// The last argument turns each row's name into part of the test name, so names must be unique and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Targets, RemovalPathTest,
    ::testing::Values(
        PathCase{"TheRootOfAll", [](const Removal&) { return fsys::path("/"); },
                 [](const Removal& r) { return r.root; }, HelperErrorCode::invalidRequest, "卸载目标路径无效。"},
        PathCase{"ASiblingWhoseNameBeginsWithTheRoot",
                 [](const Removal& r) { return fsys::path(r.root.string() + "X/victim"); },
                 [](const Removal& r) { return r.root; }, HelperErrorCode::invalidRequest,
                 "卸载目标不在已验证的允许根目录内。"},
        PathCase{"AParentThatLeadsOutsideThroughALink", [](const Removal& r) { return r.root / "link/precious"; },
                 [](const Removal& r) { return r.root; }, HelperErrorCode::invalidRequest,
                 "卸载目标不在已验证的允许根目录内。"},
        PathCase{"ATargetThatIsALink", [](const Removal& r) { return r.root / "link"; },
                 [](const Removal& r) { return r.root; }, HelperErrorCode::invalidRequest, "卸载目标身份已变化。"},
        PathCase{"ATargetReplacedSinceItWasRecorded",
                 [](const Removal& r) {
                     // Runs after the identity was recorded. The old folder lives on as "moved",
                     // so the new one at the same path cannot share its inode and the comparison
                     // must fail.
                     fsys::rename(r.target, r.root / "moved");
                     fsys::create_directories(r.target / "a");
                     writeTextFile(r.target / "a/one", "new");
                     return r.target;
                 },
                 [](const Removal& r) { return r.root; }, HelperErrorCode::invalidRequest, "卸载目标身份已变化。"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemovalPlan, ATargetWhoseParentIsTheRootItselfIsAccepted) {
    Removal removal;
    auto planned = removal.plan();
    ASSERT_TRUE(planned.hasValue()) << planned.error().displayText();
    EXPECT_EQ(planned->root.path, removal.target);
    // "a", "b" and "top"; deeper entries hang below their own folder and are not counted here.
    EXPECT_EQ(planned->root.children.size(), 3u);
    EXPECT_EQ(planned->root.children[0].name, "a");  // sorted by name
    EXPECT_EQ(planned->parentChain.url, removal.root);
}

TEST(RemovalPlan, AFifoAnywhereInTheTreeRefusesItBeforeAnythingIsRemoved) {
    Removal removal;
    // The pipe lies deep in "b", which sorts after "a". If the types were checked only while
    // removing, "a/one" would already be gone by the time the pipe was met.
    ASSERT_EQ(::mkfifo((removal.target / "b/deep/pipe").c_str(), 0600), 0);
    auto result = removal.remove();
    expectRefused(result, HelperErrorCode::unsupportedStructure, "卸载目标包含不支持的文件类型。");
    EXPECT_EQ(result.error().detail, (removal.target / "b/deep/pipe").string());
    EXPECT_TRUE(fsys::exists(removal.target / "a/one"));
}

TEST(RemovalPlan, AVolumeMountedInsideRefusesItBeforeAnythingIsRemoved) {
    Removal removal;
    const auto volume = removal.target / "b/volume";
    fsys::create_directories(volume);
    // Mounting needs privileges, so the test is skipped without them; the next test covers the
    // same refusal through a hook.
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a volume here";
    writeTextFile(volume / "kept", "elsewhere");
    // The result is kept and the volume unmounted before anything is checked, so no failed check
    // can leave it mounted in the temporary folder.
    auto result = removal.remove();
    ::umount2(volume.c_str(), MNT_DETACH);
    expectRefused(result, HelperErrorCode::invalidRequest, "卸载目标跨越了未授权设备边界。");
    EXPECT_TRUE(fsys::exists(removal.target / "a/one"));
}

TEST(RemovalPlan, DeviceNumbersPassThroughTheHook) {
    Removal removal;
    sfo::UninstallHooks hooks;
    // The hook's answer stands in for the real device number. Adding 1 for "b/deep" alone makes
    // that folder look like another volume, without a mount or its privileges.
    hooks.deviceNumber = [&](const fsys::path& path, std::uint64_t device) {
        return path == removal.target / "b/deep" ? device + 1 : device;
    };
    auto result = removal.remove(hooks);
    expectRefused(result, HelperErrorCode::invalidRequest, "卸载目标跨越了未授权设备边界。");
    EXPECT_EQ(result.error().detail, (removal.target / "b/deep").string());
    EXPECT_TRUE(fsys::exists(removal.target / "b/deep/three"));
}

// What the event handler does between the snapshot and its check decides the outcome.
struct ChangeCase {
    const char* name;
    // Runs inside the event handler, on the Removal of the running test. A null function makes the
    // handler itself return a failure instead of changing anything.
    std::function<void(const Removal&)> change;
    std::optional<std::string> message;  // none: the event's own failure
};

class SnapshotChangeTest : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SnapshotChangeTest, TheWholeTreeCheckRefusesAnyChangeBeforeRemoving) {
    Removal removal;
    sfo::UninstallHooks hooks;
    hooks.eventHandler = [&](sfo::UninstallEvent event, const fsys::path& path) -> sfo::Result<void> {
        // This also pins down that no other event arrives: removal has not begun when the handler
        // runs, and it must not begin after a refusal.
        EXPECT_EQ(event, sfo::UninstallEvent::afterRemovalSnapshot);
        EXPECT_EQ(path, removal.target);
        // An empty std::function counts as false. The failure returned here must come out of the
        // removal unchanged, which is why the expected message falls back to "stop" below.
        if (!GetParam().change)
            return unexpected(HelperFailure{HelperErrorCode::cancelled, "stop", std::nullopt, std::nullopt});
        GetParam().change(removal);
        return {};
    };
    auto result = removal.remove(hooks);
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error().message, GetParam().message.value_or("stop")) << result.error().displayText();
    // One case moves the whole root aside and puts an empty target in its place. There the
    // original tree has to be looked for under "root-away"; in the other cases it is still at the
    // target.
    const auto movedAway = removal.scratch.path() / "root-away/target";
    const auto tree = fsys::exists(movedAway) ? movedAway : removal.target;
    EXPECT_TRUE(fsys::exists(tree / "a/two"));
    EXPECT_TRUE(fsys::exists(tree / "top"));
}

INSTANTIATE_TEST_SUITE_P(
    Events, SnapshotChangeTest,
    ::testing::Values(
        ChangeCase{"AFileRewritten", [](const Removal& r) { writeTextFile(r.target / "b/deep/three", "changed"); },
                   "卸载项目或目录身份链已变化。"},
        ChangeCase{"AFileAdded", [](const Removal& r) { writeTextFile(r.target / "a/three", "new"); },
                   "卸载项目或目录身份链已变化。"},
        ChangeCase{"AFolderReplacedByALink",
                   [](const Removal& r) {
                       // The folder is moved out of the target, not deleted, and a link takes its
                       // name. The snapshot recorded a folder there, so the check must refuse
                       // before anything follows the link.
                       fsys::rename(r.target / "b", r.root / "b-away");
                       fsys::create_directory_symlink(r.outside, r.target / "b");
                   },
                   "卸载项目或目录身份链已变化。"},
        ChangeCase{"ThePlansParentMovedAway",
                   [](const Removal& r) {
                       // Here the parent differs, not only the entries, so the message is the one
                       // for the directory chain and not the one for an item that changed.
                       fsys::rename(r.root, r.scratch.path() / "root-away");
                       fsys::create_directories(r.target);
                   },
                   "卸载目录身份链已变化。"},
        ChangeCase{"TheEventHandlerFails", nullptr, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RemovalPlan, AnEntryAddedAfterTheCheckLeavesItsFolderInPlace) {
    Removal removal;
    auto planned = removal.plan();
    ASSERT_TRUE(planned.hasValue());
    // The steps are called one by one so that a file can be added after the check has passed,
    // which the event handler comes too early for.
    ASSERT_TRUE(sfo::verifyRemovalTree(*planned).hasValue());
    writeTextFile(removal.target / "a/late", "late");
    auto result = sfo::removeItem(*planned);
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error().message, "无法安全删除卸载项目。");
    // The late file is not in the plan, so it is not removed, and the system refuses to delete the
    // folder "a" that still holds it. The detail names the folder, not the file.
    EXPECT_EQ(result.error().detail, (removal.target / "a").string() + ": " + std::strerror(ENOTEMPTY));
    EXPECT_FALSE(fsys::exists(removal.target / "a/one"));  // recorded entries went first
    EXPECT_TRUE(fsys::exists(removal.target / "a/late"));
}

TEST(RemovalPlan, AParentFolderMovedAwayDuringRemovalStopsItAtTheNextFolder) {
    Removal removal;
    auto planned = removal.plan();
    ASSERT_TRUE(planned.hasValue());
    ASSERT_TRUE(sfo::verifyRemovalTree(*planned).hasValue());
    // Once "a/one" has been checked for its removal, the whole tree moves away and a new
    // folder of the same name takes its place.
    bool moved = false;
    sfo::UninstallHooks hooks;
    // The hook serves as a probe: it passes the device through unchanged but reveals which entry
    // is being checked. The earlier verifyRemovalTree ran without hooks, so the move happens
    // during removeItem, and the flag keeps it from happening twice.
    hooks.deviceNumber = [&](const fsys::path& path, std::uint64_t device) {
        if (!moved && path == removal.target / "a/two") {
            moved = true;
            fsys::rename(removal.root, removal.scratch.path() / "root-away");
            writeTextFile(removal.target / "a/two", "a new tree in the old place");
        }
        return device;
    };
    auto result = sfo::removeItem(*planned, hooks);
    ASSERT_FALSE(result.hasValue());
    // Both messages say that the chain of folders no longer matches, and either one is accepted.
    EXPECT_TRUE(result.error().message == "卸载目录身份链已变化。" ||
                result.error().message == "卸载目录身份链已移动或被替换。")
        << result.error().displayText();
    EXPECT_EQ(readTextFile(removal.target / "a/two"), "a new tree in the old place");
}

// A second thread keeps exchanging a folder of the tree with a link to a folder outside it
// while removals run: a removal may fail, but it never reaches outside.
TEST(RemovalPlan, NeverLeavesTheTreeWhileAFolderIsSwappedForALink) {
    // Ends after 1.5 seconds or 100 rounds, whichever comes first. The time is looked at only
    // between rounds, so a round that has begun is finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < deadline && rounds < 100) {
        ++rounds;
        Removal removal;
        // Twenty files give the removal many steps during which the exchange can strike; the
        // twenty outside make a stray deletion easy to notice.
        for (int i = 0; i < 20; ++i) writeTextFile(removal.target / "swapped" / ("file-" + std::to_string(i)), "x");
        for (int i = 0; i < 20; ++i) writeTextFile(removal.outside / ("more-" + std::to_string(i)), "keep");
        fsys::create_directory_symlink(removal.outside, removal.target / "decoy");
        // Taken before the thread starts. The exchanges happen below the target and leave its
        // device and inode as they are.
        const auto identity = identityOf(removal.target);
        std::atomic<bool> running = true;
        std::thread swapper([&] {
            // RENAME_EXCHANGE swaps two existing names in one step, so neither is missing in
            // between. Once the removal has deleted one of them the call fails, and that result is
            // ignored.
            const auto swapped = removal.target / "swapped", decoy = removal.target / "decoy";
            while (running) ::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
        });
        (void)sfo::removeVerifiedTarget(removal.target, removal.root, identity.device, identity.inode);
        // Stop and join come before the checks: a failing ASSERT leaves the test, and destroying a
        // thread that is still joinable ends the whole program.
        running = false;
        swapper.join();
        ASSERT_EQ(readTextFile(removal.outside / "precious"), "keep") << "round " << rounds;
        for (int i = 0; i < 20; ++i) ASSERT_TRUE(fsys::exists(removal.outside / ("more-" + std::to_string(i))));
    }
}

}  // namespace
}  // namespace velmar::helper
