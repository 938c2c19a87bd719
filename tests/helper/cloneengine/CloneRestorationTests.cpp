// Restoration in this process, over clones made by our creation and our tools, and the small
// steps it shares with the inventory and the upgrades: the data folder move and the swap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <future>
#include <set>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/shared/CloneOperationClaims.h"
#include "helper/cloneengine/CloneRestoration.h"
#include "helper/shared/FileUtilities.h"
#include "helper/cloneengine/RestorationRepair.h"
#include "helper/cloneengine/WorkingFolderSettlement.h"
#include "platform/fs/FileOps.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"
#include "tests/support/AtomicWriteKiller.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using namespace testing;

// Requests name this identifier as the source of the clone. The refusal test writes a different
// one into the manifest, so the two no longer agree.
constexpr char sourceIdentifier[] = "com.example.Sample";

// Restores, within the test process, a clone kept in the home that CloneHomeTest provides. A test
// calls createClone() first, because breakSignature(), manifest() and the identity checks all work
// on the files it leaves.
class CloneRestorationTest : public CloneHomeTest {
protected:
    // A clone whose signature no longer holds.
    void breakSignature() {
        // The file is added after signing, so the bundle holds content its signature does not
        // cover. The program itself stays as it was; only verification fails.
        velmar::testing::writeTextFile(application() / "Contents/Resources/changed.txt", "changed after signing");
    }

    // Runs one restoration to its end in the calling thread, with a cancellation check that always
    // answers no. The operation is a parameter so that a test can look for it in the reply, in the
    // manifest or in a folder name.
    TransactionResult<protocol::RestoreCloneResponse> restore(const Uuid& operation) {
        protocol::RestoreCloneRequest request{cloneID,         identity.shortID, identity.bundleIdentifier(),
                                              source.string(), sourceIdentifier, "恢复的分身",
                                              std::nullopt};
        return CloneRestoration(*engine, request, operation, {}, [] { return false; }).run();
    }
    // Takes the failure out of a result that must have failed. A success is recorded as a test
    // failure and gives an empty HelperFailure, so the caller's comparisons still run. An error of
    // another kind is recorded too, and then std::get throws and ends the test. Where it is
    // streamed after ASSERT_TRUE it runs only if that assertion fails.
    static HelperFailure failureOf(const TransactionResult<protocol::RestoreCloneResponse>& result) {
        EXPECT_FALSE(result);
        if (result) return {};
        EXPECT_TRUE(std::holds_alternative<HelperFailure>(result.error()));
        return std::get<HelperFailure>(result.error());
    }

    bool signatureHolds() const {
        return engine->verifyCodeSignature(application(), HelperErrorCode::verificationFailed).hasValue();
    }
    // Directory iteration has no defined order, so the names are sorted before tests compare them.
    // Names with a leading dot are included and sort before the clone's folder.
    std::vector<std::string> clonesFolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fsys::directory_iterator(clonesFolder())) names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return names;
    }

    // Derived from the same cloneID the requests carry, so the short identifier, bundle identifier
    // and folder name all belong to one clone.
    protocol::CloneIdentity identity = protocol::CloneIdentity::derivedFrom(cloneID);
};

TEST_F(CloneRestorationTest, ABrokenCloneIsRebuiltWithItsDataAndTheOldFolderGoes) {
    createClone();
    breakSignature();
    // Finder's own file does not count as unknown content, unlike stray.txt in a later test, which
    // makes the restoration refuse.
    velmar::testing::writeTextFile(cloneFolder() / ".DS_Store", "finder");
    // The rebuilt bundle takes the same path, so only the file identity can show that it was
    // replaced rather than left in place.
    const auto oldBundle = identityOf(application());
    const Uuid operation = Uuid::random();

    auto restored = restore(operation);
    ASSERT_TRUE(restored) << failureOf(restored).displayText();
    EXPECT_EQ(restored->operationID, operation);
    EXPECT_EQ(restored->applicationPath, application().string());
    EXPECT_EQ(restored->sourceVersion, "1.2.9");
    EXPECT_EQ(restored->launchGatekeeperVersion, 9);
    EXPECT_NE(identityOf(application()), oldBundle);
    EXPECT_TRUE(signatureHolds());
    EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "UserData/notes.txt"), "the user's notes");
    EXPECT_EQ(manifest().lastRestorationOperationID, operation);
    EXPECT_EQ(manifest().displayName, "恢复的分身");
    // No folder with a restoration name is left beside the clone, so the old one was removed after
    // its data had moved over.
    EXPECT_EQ(clonesFolderEntries(), (std::vector<std::string>{".staging", identity.folderName()}));
}

TEST_F(CloneRestorationTest, AnIntactCloneOfAnotherSourceIsRefusedAndKept) {
    createClone();
    // Only the recorded source changes here. The bundle and its signature stay intact, so the
    // refusal comes from comparing the request with the manifest.
    auto recorded = manifest();
    recorded.sourceBundleIdentifier = "com.example.Other";
    writeManifest(recorded);
    const auto before = identityOf(application());

    auto failure = failureOf(restore(Uuid::random()));
    EXPECT_EQ(failure.code, HelperErrorCode::invalidRequest);
    EXPECT_EQ(failure.message, "来源应用与分身记录不一致。");
    EXPECT_EQ(identityOf(application()), before);
}

TEST_F(CloneRestorationTest, AFolderWithUnknownContentIsRefusedBeforeAnythingMoves) {
    createClone();
    breakSignature();
    velmar::testing::writeTextFile(cloneFolder() / "stray.txt", "?");

    auto failure = failureOf(restore(Uuid::random()));
    EXPECT_EQ(failure.code, HelperErrorCode::unsupportedStructure);
    EXPECT_EQ(failure.message, "分身恢复目录包含未知内容，拒绝处理。");
    // The detail gives the folder's name and then its entries in byte order: the dot first, then
    // capitals, then small letters, which puts stray.txt last.
    EXPECT_EQ(failure.detail, identity.folderName() + ": .velmar-clone.json, Clone.app, UserData, stray.txt");
    // The clone's folder still has its own name, so the refusal came before it was set aside.
    EXPECT_EQ(clonesFolderEntries(), (std::vector<std::string>{".staging", identity.folderName()}));
}

// A stopped edit's working folder and a stopped manifest write's temporary file are the
// daemon's own: the restoration settles them as the inventory would, then goes on.
TEST_F(CloneRestorationTest, WhatAStoppedEditOrManifestWriteLeftIsSettledFirst) {
    createClone();
    breakSignature();
    // The name has to come from workingFolderName(), since the name is what marks the folder as a
    // working folder and not as unknown content.
    const auto editing = cloneFolder() / workingFolderName({WorkingFolderKind::editingCopy, Uuid::random()});
    ASSERT_EQ(velmar::testing::runCommand({"/bin/cp", "-a", application().string(), editing.string()}).status, 0);
    // Stops the write once its temporary file exists, which leaves that file beside a manifest
    // that is still whole.
    velmar::testing::interruptedAtomicWrite(cloneFolder() / ".velmar-clone.json",
                                            velmar::testing::AtomicWriteKiller::Moment::temporaryCreated);

    auto restored = restore(Uuid::random());
    ASSERT_TRUE(restored) << failureOf(restored).displayText();
    EXPECT_TRUE(signatureHolds());
    std::set<std::string> entries;
    for (const auto& entry : fsys::directory_iterator(cloneFolder())) entries.insert(entry.path().filename());
    EXPECT_EQ(entries, (std::set<std::string>{"Clone.app", ".velmar-clone.json", "UserData"}));
    EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "UserData/notes.txt"), "the user's notes");
}

TEST_F(CloneRestorationTest, AFailedCreationBringsTheOldFolderBackWithItsData) {
    createClone();
    breakSignature();
    const auto oldFolder = identityOf(cloneFolder());
    // Makes registration fail. By then the old folder has already been set aside, so this failure
    // exercises the way back and not an early refusal.
    velmar::testing::writeTextFile(registration(), "echo 'lsregister: refused' >&2\nexit 2\n");

    auto failure = failureOf(restore(Uuid::random()));
    EXPECT_EQ(failure.code, HelperErrorCode::internalFailure);
    EXPECT_EQ(failure.message, "注册分身失败。");
    // The same identity means the old folder itself was moved back, not a copy of it.
    EXPECT_EQ(identityOf(cloneFolder()), oldFolder);
    EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "UserData/notes.txt"), "the user's notes");
    EXPECT_EQ(clonesFolderEntries(), (std::vector<std::string>{".staging", identity.folderName()}));
}

// The old folder cannot go back: the reply says so, and the next restoration settles what was
// left before it starts.
TEST_F(CloneRestorationTest, AnIncompleteRollbackIsReportedAndSettledByTheNextRestoration) {
    createClone();
    breakSignature();
    const Uuid first = Uuid::random();
    // The name depends only on the identity and the operation, so the test can work it out before
    // the restoration creates the folder.
    const auto restoring = clonesFolder() / restorationDirectoryName(identity, first);
    // The script runs during registration, when the old folder already has its restoration name.
    // An immutable folder can be neither renamed nor emptied, so the exit status 2 starts a
    // rollback that cannot finish. Setting the flag needs the privilege to change immutable
    // attributes.
    velmar::testing::writeTextFile(registration(), "chattr +i '" + restoring.string() + "'\nexit 2\n");

    auto failure = failureOf(restore(first));
    // Cleared before the checks, because the next restoration has to move this folder and the
    // temporary home has to be removable.
    setImmutable(restoring, false);
    EXPECT_EQ(failure.code, HelperErrorCode::rollbackFailed);
    EXPECT_EQ(failure.message, "分身恢复失败，且未能完整回滚。");
    // The first failure opens the detail, so the reason for rolling back is still reported under
    // the rollback's own code and message.
    EXPECT_TRUE(failure.detail && failure.detail->starts_with("注册分身失败。\n")) << failure.displayText();
    // The clone's own folder is absent: its data now exists only under the restoration name, which
    // the next run has to find.
    EXPECT_EQ(clonesFolderEntries(), (std::vector<std::string>{restoring.filename().string(), ".staging"}));

    fsys::remove(registration());
    auto restored = restore(Uuid::random());
    ASSERT_TRUE(restored) << failureOf(restored).displayText();
    EXPECT_TRUE(signatureHolds());
    EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "UserData/notes.txt"), "the user's notes");
    EXPECT_EQ(clonesFolderEntries(), (std::vector<std::string>{".staging", identity.folderName()}));
}

// An operation of another connection holds the clone: the restoration leaves it alone.
TEST_F(CloneRestorationTest, AClonePlacedUnderAnotherOperationIsRefused) {
    createClone();
    breakSignature();
    std::promise<void> claimed, done;
    auto holder = std::async(std::launch::async, [&] {
        // The claim lasts as long as this local variable, that is until the lambda returns.
        auto claim = CloneOperationClaims::shared().claim(engine->layoutFor(identity).cloneDirectory());
        claimed.set_value();
        // The wait is limited because the future of std::async blocks in its destructor. If the
        // test ends early by an exception, done is never set, and without a limit the test would
        // hang.
        done.get_future().wait_for(std::chrono::seconds(30));
    });
    claimed.get_future().wait();
    auto failure = failureOf(restore(Uuid::random()));
    done.set_value();
    holder.get();
    EXPECT_EQ(failure.code, HelperErrorCode::cloneRunning);
    EXPECT_EQ(failure.message, cloneBusyMessage);
    EXPECT_FALSE(signatureHolds());
    EXPECT_EQ(clonesFolderEntries(), (std::vector<std::string>{".staging", identity.folderName()}));
}

TEST_F(CloneRestorationTest, ACancelledRestorationChangesNothing) {
    createClone();
    breakSignature();
    // Written out here because restore() passes a check that never cancels.
    protocol::RestoreCloneRequest request{cloneID,         identity.shortID, identity.bundleIdentifier(),
                                          source.string(), sourceIdentifier, "恢复的分身",
                                          std::nullopt};
    auto failure = failureOf(CloneRestoration(*engine, request, Uuid::random(), {}, [] { return true; }).run());
    EXPECT_EQ(failure.code, HelperErrorCode::cancelled);
    EXPECT_EQ(failure.message, "操作已取消。");
    EXPECT_FALSE(signatureHolds());
}

// The data folder move between two folders of one parent, and the exchange of two bundles.
class DataFolderMoveTest : public ::testing::Test {
protected:
    // Both folders exist before the parent is opened. The operations under test take names
    // relative to this descriptor, not full paths.
    void SetUp() override {
        for (const char* name : {"from", "to"}) fsys::create_directory(root.path() / name);
        parent = fs::UniqueFd(::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    EngineResult<void> move() { return moveUserData("from", "to", parent.get()); }

    // Declared before the descriptor, so on destruction the descriptor is closed first and the
    // folder is removed afterwards.
    velmar::testing::TemporaryRoot root;
    fs::UniqueFd parent;
};

TEST_F(DataFolderMoveTest, MovesTheFolderOrRefusesALinkAndAConflict) {
    EXPECT_TRUE(move());  // nothing to move
    fsys::remove(root.path() / "to");
    EXPECT_TRUE(move()) << "the destination is not opened when there is nothing to move";
    fsys::create_directory(root.path() / "to");

    // The link's target does not exist. A check that followed the link would find nothing to move
    // and report success, so this shows that the link itself is examined.
    fsys::create_directory_symlink(root.path() / "elsewhere", root.path() / "from/UserData");
    auto invalid = move();
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message, "分身独立数据目录无效。");
    fsys::remove(root.path() / "from/UserData");

    // The two data folders hold different files, yet the move is refused: contents are not merged,
    // and the checks below show that both sides keep theirs.
    velmar::testing::writeTextFile(root.path() / "from/UserData/a.txt", "a");
    velmar::testing::writeTextFile(root.path() / "to/UserData/b.txt", "b");
    auto conflict = move();
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().message, "分身独立数据目录发生冲突。");
    EXPECT_TRUE(fsys::exists(root.path() / "from/UserData/a.txt"));
    EXPECT_TRUE(fsys::exists(root.path() / "to/UserData/b.txt"));

    fsys::remove_all(root.path() / "to/UserData");
    ASSERT_TRUE(move());
    EXPECT_EQ(velmar::testing::readTextFile(root.path() / "to/UserData/a.txt"), "a");
    EXPECT_FALSE(fsys::exists(root.path() / "from/UserData"));
}

TEST_F(DataFolderMoveTest, SwapsTwoBundlesOrMovesNothing) {
    // Only one side gets a file, so finding it in "to" while "from" is empty proves that the two
    // changed places.
    velmar::testing::writeTextFile(root.path() / "from/which", "from");
    ASSERT_TRUE(swapApplications(parent.get(), "from", "to"));
    EXPECT_EQ(velmar::testing::readTextFile(root.path() / "to/which"), "from");
    EXPECT_TRUE(fsys::is_empty(root.path() / "from"));

    auto missing = swapApplications(parent.get(), "to", "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, HelperErrorCode::internalFailure);
    EXPECT_EQ(missing.error().message, "无法原子替换分身应用。");
    EXPECT_EQ(missing.error().detail, "No such file or directory");
    EXPECT_TRUE(fsys::exists(root.path() / "to/which"));
}

TEST(RestorationFolderNameTest, CarriesTheOperationInLowerCase) {
    // The short identifier is the first sixteen hex digits of the UUID in small letters:
    // 0123ABCD-89AB-4DEF gives 0123abcd89ab4def.
    const auto identity =
        *protocol::CloneIdentity::validated(*Uuid::parse("0123ABCD-89AB-4DEF-8123-456789ABCDEF"), "0123abcd89ab4def",
                                            std::nullopt);
    const auto name = restorationDirectoryName(identity, *Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));
    EXPECT_EQ(name, ".restoring-c0123abcd89ab4def-aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    // 11 characters for ".restoring-", 1 for "c", 16 for the short identifier, 1 for the hyphen
    // and 36 for the UUID make 65.
    EXPECT_EQ(name.size(), 65u);
}

}  // namespace
}  // namespace velmar::helper
