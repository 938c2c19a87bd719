/*
 * Runs the descriptor-based file operations on real temporary folders and checks both what they
 * answer and what is left on disk. The usual path is to build a small tree, open its parent with
 * openFolder, pass that descriptor with a single name to the operation, and compare the failure
 * through failureOf and expectFailure. Tables of cases cover names, changes to a directory chain
 * and trees nested too deeply. Races are staged in two ways, with callbacks that strike at a fixed
 * moment and with a second thread that keeps swapping names. No state passes from one test to the
 * next.
 */
#include "helper/shared/SecureFileOperations.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "helper/shared/RemovalPlans.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/TreeRemoval.h"
#include "tests/support/FolderChain.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

namespace sfo = SecureFileOperations;
namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using testing::TemporaryFolder;
using testing::writeTextFile;

// The operations work on names below an open descriptor, which this provides. It uses EXPECT
// because ASSERT cannot be used in a function that returns a value; after a failed open the caller
// receives an invalid descriptor.
fs::UniqueFd openFolder(const fsys::path& path) {
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd.isValid()) << path;
    return fd;
}

// Expected details are built from the errno value, so the tests do not spell out the system's own
// wording.
std::string systemText(int errorNumber) { return std::strerror(errorNumber); }

// Does not follow a link. The mask keeps the permission bits together with setuid, setgid and
// sticky and drops the file type. If lstat fails, the zeroed struct gives 0.
mode_t modeOf(const fsys::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
}

template <class T>
HelperFailure failureOf(const sfo::Result<T>& result) {
    // An unexpected success is reported here and an empty failure returned, so the caller's
    // comparisons fail normally instead of reading an error that does not exist.
    EXPECT_FALSE(result.hasValue());
    return result.hasValue() ? HelperFailure{} : result.error();
}

void expectFailure(const HelperFailure& failure, HelperErrorCode code, const std::string& message,
                   const std::optional<std::string>& detail) {
    EXPECT_EQ(failure.code, code);
    EXPECT_EQ(failure.message, message);
    EXPECT_EQ(failure.detail, detail);
    // Failures compared here carry their system error as text in the detail and have no
    // diagnostic. One that passes the system's error code on has to be checked field by field.
    EXPECT_FALSE(failure.diagnostic.has_value());
}

// --- Names and listings ---------------------------------------------------------------------

struct NameCase {
    // A std::string, not a C string, because some names contain a NUL that must survive as part of
    // the value.
    std::string name;
    bool valid;
};

class ComponentNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ComponentNameTest, SingleComponentsOnly) {
    EXPECT_EQ(sfo::isValidComponentName(GetParam().name), GetParam().valid);
}

// The NUL names give their length explicitly, since the constructor would otherwise stop at the
// NUL: "a\0/.." has 5 characters and would shrink to the valid name "a". Three dots are an
// ordinary name, unlike one or two.
INSTANTIATE_TEST_SUITE_P(Names, ComponentNameTest,
                         ::testing::Values(NameCase{"", false}, NameCase{".", false}, NameCase{"..", false},
                                           NameCase{"a/b", false}, NameCase{"/", false}, NameCase{"...", true},
                                           NameCase{".hidden", true}, NameCase{"Clone.app", true},
                                           // A NUL would cut the name short in the call.
                                           NameCase{std::string("a\0/..", 5), false},
                                           NameCase{std::string("..\0x", 4), false},
                                           NameCase{std::string("a\0", 2), false}));

TEST(SecureFileOperations, OpenChildDirectoryRefusesLinksAndBadNames) {
    TemporaryFolder folder;
    fsys::create_directory(folder.path() / "real");
    fsys::create_directory_symlink(folder.path() / "real", folder.path() / "link");
    auto parent = openFolder(folder.path());

    EXPECT_TRUE(sfo::openChildDirectory("real", parent.get()).hasValue());
    // On Linux an open that demands a directory and does not follow links answers ENOTDIR for a
    // link, even if it leads to a folder. For management files, further down, the same situation
    // gives ELOOP.
    expectFailure(failureOf(sfo::openChildDirectory("link", parent.get())), HelperErrorCode::unsupportedStructure,
                  "无法安全打开子目录。", "link: " + systemText(ENOTDIR));
    // A bad name is refused before the system is asked, so the detail is the bare name with no
    // error text.
    expectFailure(failureOf(sfo::openChildDirectory("..", parent.get())), HelperErrorCode::invalidRequest,
                  "目录名称无效。", "..");
    // The system stops at a NUL: the name would open the parent.
    const std::string truncated("..\0x", 4);
    expectFailure(failureOf(sfo::openChildDirectory(truncated, parent.get())), HelperErrorCode::invalidRequest,
                  "目录名称无效。", truncated);
}

TEST(SecureFileOperations, ListingSkipsDotEntriesAndIterationStopsWhenAsked) {
    TemporaryFolder folder;
    auto fd = openFolder(folder.path());
    // The same descriptor serves all the listings in this test, so each has to start from the
    // beginning. A read position left at the end would make the folder look empty once the files
    // are there.
    EXPECT_TRUE(sfo::directoryEntryNames(fd.get())->empty());
    EXPECT_TRUE(*sfo::forEachDirectoryEntry(fd.get(), [] { return true; }, [](const std::string&) { return true; }));

    for (auto name : {"a", "b", "c"}) writeTextFile(folder.path() / name, "x");
    auto names = *sfo::directoryEntryNames(fd.get());
    // The system gives directory entries in no particular order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

    // The visitor answers true for the first entry (1 < 2) and false for the second (2 < 2), so
    // the third is not visited. Stopping early is a successful result holding false, not a
    // failure.
    int visited = 0;
    auto stoppedByVisitor = sfo::forEachDirectoryEntry(
        fd.get(), [] { return true; }, [&](const std::string&) { return ++visited < 2; });
    EXPECT_FALSE(*stoppedByVisitor);
    EXPECT_EQ(visited, 2);
    visited = 0;
    // The first callback is asked before an entry is handed on, so answering false at once leaves
    // the visitor uncalled. The comma expression counts the visit and would answer true.
    EXPECT_FALSE(*sfo::forEachDirectoryEntry(
        fd.get(), [] { return false; }, [&](const std::string&) { return ++visited, true; }));
    EXPECT_EQ(visited, 0);
}

TEST(SecureFileOperations, IterationOfAnUnreadableFolderAsksForDiskAccessButListingDoesNot) {
    auto user = testing::testUser();
    ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
    TemporaryFolder folder;
    fsys::create_directory(folder.path() / "closed");
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((folder.path() / "closed").c_str(), 0311);  // searchable, not readable
    // Root is not bound by permission bits, so the reading has to happen as an ordinary user. The
    // outer folder was set to 0755 so that this user can get to the closed one.
    int status = testing::runAsUser(*user, [&] {
        // O_PATH needs no read permission on the folder itself, so the open succeeds and the
        // refusal comes from the operations under test.
        fs::UniqueFd closed(::open((folder.path() / "closed").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        auto iterated = sfo::forEachDirectoryEntry(closed.get(), [] { return true; }, [](auto&) { return true; });
        auto listed = sfo::directoryEntryNames(closed.get());
        // The same denial has two codes: iteration reports missing disk access, the plain listing
        // an unsupported structure. Callers that tell them apart depend on this difference.
        bool ok = !iterated && iterated.error().code == HelperErrorCode::diskAccessPermissionRequired &&
                  iterated.error().message == "无法安全读取目录。" && !listed &&
                  listed.error().code == HelperErrorCode::unsupportedStructure;
        return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

// --- Verified directory chains --------------------------------------------------------------

TEST(SecureFileOperations, ChainIsBuiltFromTheCanonicalPath) {
    TemporaryFolder folder;
    fsys::create_directories(folder.path() / "a" / "b");
    fsys::create_directory_symlink(folder.path() / "a", folder.path() / "alias");
    // The path goes through a link, but the chain stores the resolved one: its last components are
    // "a" and "b", and "alias" does not appear.
    auto chain = sfo::openVerifiedDirectoryChain(folder.path() / "alias" / "b", sfo::unchangedDeviceNumber);
    ASSERT_TRUE(chain.hasValue()) << chain.error().displayText();
    auto canonical = fsys::canonical(folder.path() / "a" / "b");
    EXPECT_EQ(chain->url, canonical);
    // Components and identities are parallel lists: each folder name has the identity recorded for
    // it at the same index, and reopening compares against that.
    ASSERT_EQ(chain->components.size(), chain->identities.size());
    EXPECT_EQ(chain->components.back(), "b");
    EXPECT_EQ(chain->components[chain->components.size() - 2], "a");

    auto root = sfo::openVerifiedDirectoryChain("/", sfo::unchangedDeviceNumber);
    ASSERT_TRUE(root.hasValue());
    // The root has no name of its own, so its chain has no components. Reopening it must still
    // give a usable descriptor, which the matching inode confirms.
    EXPECT_TRUE(root->components.empty());
    auto rootFd = sfo::reopenVerifiedDirectoryChain(*root, sfo::unchangedDeviceNumber);
    ASSERT_TRUE(rootFd.hasValue());
    EXPECT_EQ(fs::statFd(rootFd->get())->inode, fs::statPath("/")->inode);
}

// What happens to the folder "middle" between opening the chain and opening it again.
enum class ChainChange { none, fileAdded, replacedByNewFolder, permissionsChanged, replacedByLink };

struct ChainCase {
    ChainChange change;
    std::optional<std::string> message;  // none: the chain still opens
};

class ChainReopenTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainReopenTest, ComparesEveryComponentAgain) {
    TemporaryFolder folder;
    const auto middle = folder.path() / "middle";
    fsys::create_directories(middle / "leaf");
    // The chain ends at "leaf", while the changes below touch "middle" on the way to it. Comparing
    // only the last folder would miss them.
    auto chain = *sfo::openVerifiedDirectoryChain(middle / "leaf", sfo::unchangedDeviceNumber);

    switch (GetParam().change) {
    case ChainChange::none: break;
    // Adding an entry changes the folder's modification time, and the chain must still open;
    // otherwise ordinary activity in a parent folder would block every removal.
    case ChainChange::fileAdded: writeTextFile(middle / "new-file", "x"); break;
    case ChainChange::replacedByNewFolder:
        // The old folder is moved, not deleted, so its inode stays in use and the new folder of
        // the same name must get another.
        fsys::rename(middle, folder.path() / "moved");
        fsys::create_directories(middle / "leaf");
        break;
    // New folders get 0777 less the umask, so 0700 is a change under the usual umask of 022.
    case ChainChange::permissionsChanged: ::chmod(middle.c_str(), 0700); break;
    case ChainChange::replacedByLink:
        fsys::rename(middle, folder.path() / "moved");
        // The link leads to the very folder that was recorded, so following it would find a
        // matching identity. It is refused for being a link, with a message of its own.
        fsys::create_directory_symlink(folder.path() / "moved", middle);
        break;
    }
    auto reopened = sfo::reopenVerifiedDirectoryChain(chain, sfo::unchangedDeviceNumber);
    if (!GetParam().message) {
        EXPECT_TRUE(reopened.hasValue()) << reopened.error().displayText();
        return;
    }
    ASSERT_FALSE(reopened.hasValue());
    EXPECT_EQ(reopened.error().message, *GetParam().message);
    ASSERT_TRUE(reopened.error().detail.has_value());
    // The detail names the component where the comparison failed, by its canonical path, and not
    // the leaf that was asked for. Only the beginning is compared, as more text may follow.
    EXPECT_TRUE(reopened.error().detail->starts_with(fsys::canonical(folder.path()).string() + "/middle"));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChainReopenTest,
    ::testing::Values(ChainCase{ChainChange::none, std::nullopt}, ChainCase{ChainChange::fileAdded, std::nullopt},
                      ChainCase{ChainChange::replacedByNewFolder, "卸载目录身份链已变化。"},
                      ChainCase{ChainChange::permissionsChanged, "卸载目录身份链已变化。"},
                      ChainCase{ChainChange::replacedByLink, "卸载目录身份链已移动或被替换。"}));

// The third argument asks for leniency. Size and modification time of a folder change whenever an
// entry comes or goes, also while a removal empties it, so they may differ. For a file they mean
// changed content, so leniency has no effect there.
TEST(SecureFileOperations, IdentityComparisonIsLenientOnlyForFolders) {
    sfo::UninstallIdentity folder;
    folder.type = S_IFDIR;
    auto grown = folder;
    grown.size = 4096;
    grown.modificationSeconds = 7;
    EXPECT_TRUE(sfo::identitiesMatch(grown, folder, true));
    EXPECT_FALSE(sfo::identitiesMatch(grown, folder, false));
    auto file = folder;
    file.type = S_IFREG;
    auto grownFile = file;
    grownFile.size = 1;
    EXPECT_FALSE(sfo::identitiesMatch(grownFile, file, true));
    // Leniency does not cover the owner: a folder that now belongs to another user no longer
    // matches.
    auto otherOwner = folder;
    otherOwner.userID = 1000;
    EXPECT_FALSE(sfo::identitiesMatch(otherOwner, folder, true));
}

// --- Removal ----------------------------------------------------------------------------------

TEST(SecureFileOperations, RemovingAnEntryNeverFollowsALink) {
    TemporaryFolder folder;
    fsys::create_directory(folder.path() / "target");
    writeTextFile(folder.path() / "target" / "keep", "x");
    fsys::create_directory_symlink(folder.path() / "target", folder.path() / "link");
    auto fd = openFolder(folder.path());

    // The value tells whether there was something to remove: a missing name is a success holding
    // false, not a failure.
    EXPECT_FALSE(*sfo::removeManagedEntry("missing", fd.get()));
    EXPECT_TRUE(*sfo::removeManagedEntry("link", fd.get()));
    // symlink_status looks at the link itself. Calling exists on the plain path would follow a
    // link that was still there and report on its target.
    EXPECT_FALSE(fsys::exists(fsys::symlink_status(folder.path() / "link")));
    EXPECT_TRUE(fsys::exists(folder.path() / "target" / "keep"));
    EXPECT_TRUE(*sfo::removeManagedEntry("target", fd.get()));
    EXPECT_FALSE(fsys::exists(folder.path() / "target"));

    // Unlike removeManagedEntry, the directory variant treats a missing name as a failure, because
    // it has to open the folder first.
    expectFailure(failureOf(sfo::removeManagedDirectory("link-to-nothing", fd.get(), false)),
                  HelperErrorCode::unsupportedStructure, "无法安全打开子目录。",
                  "link-to-nothing: " + systemText(ENOENT));
}

TEST(SecureFileOperations, RemovesANestedTreeWithLinksInside) {
    TemporaryFolder outside;
    writeTextFile(outside.path() / "precious", "keep me");
    TemporaryFolder folder;
    const auto tree = folder.path() / "tree";
    writeTextFile(tree / "a" / "b" / "c" / "file", "x");
    writeTextFile(tree / ".hidden", "x");
    // One link leads to a folder and one to a file, at different depths. Both must go as plain
    // entries of the tree, with the file they lead to left as it was.
    fsys::create_directory_symlink(outside.path(), tree / "a" / "escape");
    fsys::create_symlink(outside.path() / "precious", tree / "a" / "b" / "file-link");
    auto fd = openFolder(folder.path());

    auto removed = sfo::removeManagedDirectory("tree", fd.get(), true);
    ASSERT_TRUE(removed.hasValue()) << removed.error().displayText();
    EXPECT_FALSE(fsys::exists(tree));
    EXPECT_EQ(testing::readTextFile(outside.path() / "precious"), "keep me");
}

TEST(SecureFileOperations, RemovalStopsAtAVolumeMountedInside) {
    TemporaryFolder folder;
    const auto tree = folder.path() / "tree";
    writeTextFile(tree / "b-later" / "file", "x");
    const auto volume = tree / "a-volume";
    fsys::create_directories(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a volume here";
    writeTextFile(volume / "kept", "on another volume");
    auto fd = openFolder(folder.path());

    auto removed = sfo::removeManagedDirectory("tree", fd.get(), true);
    // Has to be read while the volume is still mounted; after the unmount the path shows the empty
    // folder beneath it.
    const bool volumeKept = fsys::exists(volume / "kept");
    ::umount2(volume.c_str(), MNT_DETACH);
    // The detail is only the entry's name, since this removal works from descriptors. The planned
    // removal reports a full path for the same refusal.
    expectFailure(failureOf(removed), HelperErrorCode::invalidRequest, "卸载目标跨越了未授权设备边界。", "a-volume");
    EXPECT_TRUE(volumeKept);
    // The refusal comes in the middle of the removal, and the folder's own mode must still be as
    // it was before.
    EXPECT_EQ(modeOf(tree), 0755u);
}

// --- Trees nested too deeply --------------------------------------------------------------

// One way of removing "tree" below a folder; what it answered ("" when the tree went).
struct DeepRemovalCase {
    const char* name;
    // Receives both a descriptor and a path, because some removals take a name below an open
    // folder and the planned one takes whole paths. Each row ignores the one it does not need.
    std::function<std::string(int parentFd, const fsys::path& parent)> remove;
    // The refusal of a tree one level too deep, made from the path of its deepest folder.
    std::function<std::string(const fsys::path& deepest)> refusal;
};

// Joins message and detail with a space into one string, so that results of different types can be
// compared in one test. Success is the empty string.
std::string answerOf(const sfo::Result<void>& result) {
    return result ? "" : result.error().message + " " + result.error().detail.value_or("");
}

// The number is written out here, while the depth of the test trees comes from
// fs::maximumTreeDepth, so the two have to be kept in step.
const std::string nestedTooDeeply = ": folders nested more than 256 levels deep";

class DeepTreeRemoval : public ::testing::TestWithParam<DeepRemovalCase> {};

// Each level of a removal holds a descriptor and a stack frame; a user nests folders without
// end. A tree down to the bound goes; one level more is refused before anything is removed.
TEST_P(DeepTreeRemoval, RemovesATreeDownToTheBoundAndRefusesADeeperOneWhole) {
    TemporaryFolder folder;
    const auto tree = folder.path() / "tree";
    writeTextFile(tree / "beside", "x");
    auto fd = openFolder(folder.path());
    {
        // The tree itself counts as the first level. With maximumTreeDepth folders below it, the
        // deepest lies one past the bound. The block ends this chain's life before a shorter one
        // is built in the same tree.
        testing::FolderChain chain(tree, fs::maximumTreeDepth);
        // Built from the canonical path, which is what the planned removal reports. The other rows
        // ignore it.
        auto deepest = fsys::canonical(tree);
        for (int level = 0; level < fs::maximumTreeDepth; ++level) deepest /= "d";
        EXPECT_EQ(GetParam().remove(fd.get(), folder.path()), GetParam().refusal(deepest));
        // The depth, the file beside the chain and the mode are all checked, so a refusal that
        // came after a partial removal or left the folder's mode changed would show.
        EXPECT_EQ(chain.levels(), fs::maximumTreeDepth);
        EXPECT_EQ(testing::readTextFile(tree / "beside"), "x");
        EXPECT_EQ(modeOf(tree), 0755u);
    }
    // One folder fewer brings the deepest exactly to the bound, so this tree must go completely,
    // together with the file beside the chain.
    testing::FolderChain chain(tree, fs::maximumTreeDepth - 1);
    EXPECT_EQ(GetParam().remove(fd.get(), folder.path()), "");
    EXPECT_FALSE(fsys::exists(tree));
}

INSTANTIATE_TEST_SUITE_P(
    Removals, DeepTreeRemoval,
    ::testing::Values(
        DeepRemovalCase{"managedDirectory",
                        [](int fd, const fsys::path&) { return answerOf(sfo::removeManagedDirectory("tree", fd, true)); },
                        [](const fsys::path&) { return "无法安全删除管理目录。 tree" + nestedTooDeeply; }},
        DeepRemovalCase{"managedEntry",
                        [](int fd, const fsys::path&) {
                            // This call's result holds a value, so answerOf does not fit and the
                            // text is joined by hand. The condition asks whether the call
                            // succeeded, not whether anything was removed.
                            auto removed = sfo::removeManagedEntry("tree", fd);
                            return removed ? "" : removed.error().message + " " + removed.error().detail.value_or("");
                        },
                        [](const fsys::path&) { return "无法安全删除管理目录。 tree" + nestedTooDeeply; }},
        DeepRemovalCase{"plannedRemoval",
                        [](int, const fsys::path& parent) {
                            // The parent serves as the allowed root as well, and the identity is
                            // read just before the call, so only the depth can cause a refusal.
                            auto status = fs::statPath(parent / "tree");
                            return answerOf(sfo::removeVerifiedTarget(parent / "tree", parent, status->device,
                                                                      status->inode));
                        },
                        [](const fsys::path& deepest) { return "无法安全打开卸载目录。 " + deepest.string() + nestedTooDeeply; }},
        DeepRemovalCase{"fileLayerRemoval",
                        [](int fd, const fsys::path&) {
                            // The lower layer gives no message, only a system code. Success is the
                            // empty string, as in the other rows.
                            auto removed = fs::removeTreeAt(fd, "tree");
                            return removed ? std::string() : "errno " + std::to_string(removed.error().error.systemCode);
                        },
                        [](const fsys::path&) { return "errno " + std::to_string(ELOOP); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SecureFileOperations, AFolderReplacedDuringRemovalIsNotTouched) {
    TemporaryFolder folder;
    const auto tree = folder.path() / "tree";
    writeTextFile(tree / "inner" / "file", "x");
    auto fd = openFolder(folder.path());

    // The fifth argument of removeManagedDirectory is called while the tree is open but its name
    // not yet removed. After the swap the name "tree" means another folder, while the descriptor
    // still refers to the original.
    auto swap = [&](int) -> sfo::Result<void> {
        fsys::rename(tree, folder.path() / "moved-away");
        writeTextFile(tree / "replacement", "not yours");
        return {};
    };
    // Emptying goes through the descriptor, but the folder itself can only be deleted by name. The
    // identity behind the name therefore has to be compared first, or the replacement would be the
    // one affected.
    auto removed = sfo::removeManagedDirectory("tree", fd.get(), false, {}, swap);
    expectFailure(failureOf(removed), HelperErrorCode::invalidRequest, "删除目录身份已变化。", "tree");
    // The opened folder was emptied where it now lies; the replacement stays whole.
    EXPECT_TRUE(fsys::is_empty(folder.path() / "moved-away"));
    EXPECT_EQ(testing::readTextFile(tree / "replacement"), "not yours");
}

TEST(SecureFileOperations, FrozenFolderGetsItsModeBackWhenTheRemovalFails) {
    TemporaryFolder folder;
    const auto tree = folder.path() / "tree";
    fsys::create_directory(tree);
    ::chmod(tree.c_str(), 0775);
    writeTextFile(tree / "file", "x");
    auto fd = openFolder(folder.path());

    mode_t modeDuringCheck = 0;
    // The fourth argument is a check that receives the opened folder. It records the mode it sees
    // and then refuses, which shows both the temporary mode and the way back from it.
    auto refuse = [&](int directoryFd) -> sfo::Result<void> {
        struct stat info {};
        ::fstat(directoryFd, &info);
        modeDuringCheck = info.st_mode & 07777;
        return unexpected(HelperFailure{HelperErrorCode::unsupportedStructure, "refused", std::nullopt, std::nullopt});
    };
    auto removed = sfo::removeManagedDirectory("tree", fd.get(), true, refuse);
    EXPECT_EQ(failureOf(removed).message, "refused");
    // 0555 is demanded only as root, which can still delete entries from a folder without the
    // write bit. For other users the mode during the check is left open, but it must be back to
    // 0775 afterwards for everyone.
    if (::geteuid() == 0) {
        EXPECT_EQ(modeDuringCheck, 0555u);
    }
    EXPECT_EQ(modeOf(tree), 0775u);
    EXPECT_TRUE(fsys::exists(tree / "file"));  // the check ran before anything was removed
}

TEST(SecureFileOperations, GivesUpAfterThreePassesWhenEntriesKeepAppearing) {
    TemporaryFolder folder;
    const auto tree = folder.path() / "tree";
    fsys::create_directory(tree);
    ::chmod(tree.c_str(), 0755);
    auto fd = openFolder(folder.path());

    int attempts = 0;
    // Adds an entry with a new name on each pass, so the folder is not empty when it is about to
    // be deleted itself.
    auto addEntry = [&](int directoryFd) -> sfo::Result<void> {
        ++attempts;
        ::close(::openat(directoryFd, ("late-" + std::to_string(attempts)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        return {};
    };
    auto removed = sfo::removeManagedDirectory("tree", fd.get(), true, {}, addEntry);
    expectFailure(failureOf(removed), HelperErrorCode::unsupportedStructure, "无法安全删除管理目录。",
                  "tree: " + systemText(ENOTEMPTY));
    // Three passes make "late-1" to "late-3", and the failure after the last one is the system's
    // ENOTEMPTY. Without a limit, someone who keeps adding files could hold the removal forever.
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(modeOf(tree), 0755u);
}

// A second thread keeps exchanging a folder inside the tree with a link to a folder outside
// it while the removal runs: the removal may fail, but it never reaches outside.
TEST(SecureFileOperations, RemovalNeverLeavesTheOpenedTreeWhileFoldersAreSwappedForLinks) {
    TemporaryFolder outside;
    TemporaryFolder folder;
    auto fd = openFolder(folder.path());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int rounds = 0;
    while (std::chrono::steady_clock::now() < deadline && rounds < 200) {
        ++rounds;
        // The outside folder is shared by all rounds and filled again at the start of each, while
        // the tree is built anew. A loss is therefore noticed in the round that caused it.
        for (int i = 0; i < 20; ++i) writeTextFile(outside.path() / ("precious-" + std::to_string(i)), "keep");
        const auto tree = folder.path() / "tree";
        for (int i = 0; i < 20; ++i) writeTextFile(tree / "swapped" / ("file-" + std::to_string(i)), "x");
        fsys::create_directory_symlink(outside.path(), tree / "decoy");

        std::atomic<bool> running = true;
        std::thread swapper([&] {
            // Both names exist until the removal deletes one, so each exchange is a single step
            // with no gap. Failed calls after that are ignored.
            while (running) ::renameat2(AT_FDCWD, (tree / "swapped").c_str(), AT_FDCWD, (tree / "decoy").c_str(),
                                        RENAME_EXCHANGE);
        });
        (void)sfo::removeManagedDirectory("tree", fd.get(), false);
        // The thread has to be stopped and joined before the checks, since a failing ASSERT leaves
        // the test, and before the clean-up, which would otherwise race with it.
        running = false;
        swapper.join();
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(fsys::exists(outside.path() / ("precious-" + std::to_string(i)))) << "round " << rounds;
        // A removal that failed leaves parts of the tree behind. They are cleared because creating
        // the "decoy" link in the next round throws if the name is still taken.
        std::error_code ignored;
        fsys::remove_all(tree, ignored);
    }
}

// --- Reads, commits, moves and renames --------------------------------------------------------

TEST(SecureFileOperations, ManagementFilesAreRegularAndBounded) {
    TemporaryFolder folder;
    // The limit is inclusive: 16 bytes pass with a limit of 16, and 17 are refused.
    writeTextFile(folder.path() / "exact", std::string(16, 'x'));
    writeTextFile(folder.path() / "large", std::string(17, 'x'));
    fsys::create_directory(folder.path() / "folder");
    fsys::create_symlink(folder.path() / "exact", folder.path() / "link");
    // A plain open of a FIFO for reading waits until something opens it for writing, so getting a
    // refusal below also shows that the read does not hang.
    ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0644), 0);
    auto fd = openFolder(folder.path());

    auto exact = sfo::readManagementFile("exact", fd.get(), 16);
    ASSERT_TRUE(exact.hasValue());
    EXPECT_EQ(exact->size(), 16u);
    expectFailure(failureOf(sfo::readManagementFile("link", fd.get(), 16)), HelperErrorCode::unsupportedStructure,
                  "无法安全读取管理文件。", "link: " + systemText(ELOOP));
    for (auto name : {"large", "folder", "fifo"}) {
        auto failure = failureOf(sfo::readManagementFile(name, fd.get(), 16));
        EXPECT_EQ(failure.code, HelperErrorCode::unsupportedStructure) << name;
        EXPECT_EQ(failure.message, "管理文件类型或大小无效。") << name;
        // The detail begins with the file's name; what follows differs by case and is not
        // compared.
        EXPECT_TRUE(failure.detail && failure.detail->starts_with(std::string(name) + ": ")) << name;
    }
    expectFailure(failureOf(sfo::readManagementFile("a/b", fd.get(), 16)), HelperErrorCode::invalidRequest,
                  "文件名称无效。", "a/b");

    // A regular file whose reading fails: the system's error is passed on with its code.
    auto process = openFolder("/proc/self");
    // "/proc/self/mem" reports itself as a regular file of size 0, so it passes the checks on type
    // and size. Reading from its start then fails with EIO, because nothing is mapped at address
    // 0.
    auto unreadable = failureOf(sfo::readManagementFile("mem", process.get(), 16));
    EXPECT_EQ(unreadable.code, HelperErrorCode::internalFailure);
    EXPECT_EQ(unreadable.message, "Helper 操作失败。");
    ASSERT_TRUE(unreadable.diagnostic);
    EXPECT_EQ(unreadable.diagnostic->systemDomain, "NSPOSIXErrorDomain");
    EXPECT_EQ(unreadable.diagnostic->systemCode, EIO);
}

TEST(SecureFileOperations, CommitMovesOneFolderAndRefusesToOverwriteAFullOne) {
    TemporaryFolder folder;
    fsys::create_directories(folder.path() / "staging" / "c1");
    // The marker makes the committed folder non-empty. A rename may replace an empty folder but
    // not a full one, so the second commit fails because of this file.
    writeTextFile(folder.path() / "staging" / "c1" / "marker", "x");
    fsys::create_directories(folder.path() / "clones");
    auto staging = openFolder(folder.path() / "staging");
    auto clones = openFolder(folder.path() / "clones");

    ASSERT_TRUE(sfo::commitDirectory("c1", staging.get(), clones.get()).hasValue());
    EXPECT_TRUE(fsys::exists(folder.path() / "clones" / "c1" / "marker"));

    fsys::create_directories(folder.path() / "staging" / "c1");
    auto again = sfo::commitDirectory("c1", staging.get(), clones.get());
    EXPECT_EQ(failureOf(again).message, "无法原子提交分身目录。");
    EXPECT_TRUE(fsys::exists(folder.path() / "clones" / "c1" / "marker"));
}

TEST(SecureFileOperations, VerifiedMoveNeverReplacesAndChecksIdentity) {
    TemporaryFolder folder;
    fsys::create_directories(folder.path() / "from" / "UserData");
    fsys::create_directories(folder.path() / "to");
    auto from = openFolder(folder.path() / "from");
    auto to = openFolder(folder.path() / "to");
    // Taken before any move and used for all of them; it stays right because a failed move leaves
    // the folder as it was.
    auto identity = *sfo::directoryIdentity("UserData", from.get());

    // Only the inode differs, which is enough to refuse the move although the name is right.
    auto wrong = identity;
    wrong.inode += 1;
    expectFailure(failureOf(sfo::moveVerifiedDirectory("UserData", wrong, from.get(), to.get())),
                  HelperErrorCode::unsupportedStructure, "分身独立数据目录在恢复期间发生变化。", std::nullopt);

    // This folder is empty, so a plain rename would silently replace it. The move has to refuse
    // even that, unlike the commit above, which is tested only against a full one.
    fsys::create_directories(folder.path() / "to" / "UserData");
    auto occupied = sfo::moveVerifiedDirectory("UserData", identity, from.get(), to.get());
    EXPECT_EQ(failureOf(occupied).message, "无法安全移动管理项目。");
    EXPECT_TRUE(fsys::exists(folder.path() / "from" / "UserData"));

    fsys::remove(folder.path() / "to" / "UserData");
    ASSERT_TRUE(sfo::moveVerifiedDirectory("UserData", identity, from.get(), to.get()).hasValue());
    // The same inode at the new place shows that the folder was moved and not copied.
    EXPECT_EQ(sfo::directoryIdentity("UserData", to.get())->inode, identity.inode);

    fsys::create_directory_symlink(folder.path() / "to", folder.path() / "from" / "linked");
    expectFailure(failureOf(sfo::directoryIdentity("linked", from.get())), HelperErrorCode::unsupportedStructure,
                  "分身独立数据目录无效。", "linked");
}

TEST(SecureFileOperations, RenameNeverReplacesAndEmptyRemovalLeavesFullFolders) {
    TemporaryFolder folder;
    writeTextFile(folder.path() / "old", "old");
    writeTextFile(folder.path() / "taken", "taken");
    fsys::create_directories(folder.path() / "full" / "x");
    fsys::create_directory(folder.path() / "empty");
    auto fd = openFolder(folder.path());

    // A plain rename would overwrite the file "taken" without a word, so the refusal and the
    // untouched content are checked together.
    auto refused = failureOf(sfo::renameManagedItem("old", "taken", fd.get()));
    EXPECT_EQ(refused.message, "无法原子重命名管理项目。");
    EXPECT_TRUE(refused.detail && refused.detail->starts_with("old"));
    EXPECT_EQ(testing::readTextFile(folder.path() / "taken"), "taken");
    // The new name is checked as well as the old one; ".." would otherwise point the rename at the
    // parent folder.
    expectFailure(failureOf(sfo::renameManagedItem("old", "..", fd.get())), HelperErrorCode::invalidRequest,
                  "管理项目名称无效。", std::nullopt);
    ASSERT_TRUE(sfo::renameManagedItem("old", "new", fd.get()).hasValue());
    EXPECT_EQ(testing::readTextFile(folder.path() / "new"), "old");

    // A missing folder and a full one both give false without a failure, so a caller cannot tell
    // them apart by the result. Only a folder that was really removed gives true.
    EXPECT_FALSE(*sfo::removeEmptyManagedDirectory("missing", fd.get()));
    EXPECT_FALSE(*sfo::removeEmptyManagedDirectory("full", fd.get()));
    EXPECT_TRUE(*sfo::removeEmptyManagedDirectory("empty", fd.get()));
    EXPECT_FALSE(fsys::exists(folder.path() / "empty"));
    EXPECT_TRUE(fsys::exists(folder.path() / "full" / "x"));
}

}  // namespace
}  // namespace velmar::helper
