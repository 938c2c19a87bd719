// The inventory in this process, over clones made by our creation and our tools, with the
// folders an interrupted operation leaves made by hand.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneInventory.h"
#include "helper/shared/CloneOperationClaims.h"
#include "helper/shared/ProcessCommandRunner.h"
#include "helper/cloneengine/RestorationRepair.h"
#include "helper/cloneengine/WorkingFolderSettlement.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/fs/FileOps.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"
#include "tests/support/AtomicWriteKiller.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperCloneManifest;
using namespace testing;
using velmar::testing::AtomicWriteKiller;

// The cases below shape its clone folder, so its helpers are public.
class CloneInventoryTest : public CloneHomeTest {
public:
    // Runs one inventory, treating the ids in active as operations still at work. A failed run
    // marks the test as failed and returns an empty listing, so the caller can go on without
    // dereferencing an error. Tests that expect a failure must call CloneInventory themselves.
    CloneInventoryListing inventory(const std::set<Uuid>& active = {}) {
        auto listed = CloneInventory(*engine, active).run();
        EXPECT_TRUE(listed) << (listed ? "" : listed.error().displayText());
        return listed ? *listed : CloneInventoryListing{};
    }

    // A copy of the installed bundle, as an operation's working folder would hold it.
    void copyBundle(const fsys::path& from, const fsys::path& to) const {
        // The -a option keeps modes, links and times, so the copy stands in for the original
        // bundle. ASSERT leaves only this helper when it fails; the calling test carries on.
        ASSERT_EQ(velmar::testing::runCommand({"/bin/cp", "-a", from.string(), to.string()}).status, 0);
    }
    // Rewriting Info.plist after signing breaks the seal, because the signature covers that file.
    // A bundle changed here is therefore no longer validly signed, and in both upgrade cases the
    // unchanged bundle is the one expected to survive.
    void setVersion(const fsys::path& bundle, const std::string& version) const {
        auto info = readDictionary(bundle / "Contents/Info.plist");
        info["CFBundleShortVersionString"] = plist::Value(version);
        writeInfoPlist(bundle / "Contents/Info.plist", info);
    }

    // The folder name carries both the kind and operationID, so passing operationID to inventory()
    // marks this very folder as belonging to a running operation.
    fsys::path working(WorkingFolderKind kind) const { return cloneFolder() / workingFolderName({kind, operationID}); }

    Uuid operationID = Uuid::random();
};

// One interrupted operation: how it left the clone folder, and which bundle must end up as
// "Clone.app" ("application" or "working").
struct InterruptedCase {
    // Becomes part of the generated test name, so it must be unique and made of characters
    // GoogleTest accepts there, without spaces or dashes.
    const char* name;
    // Runs after createClone() and rearranges the finished clone into the state the interruption
    // leaves.
    std::function<void(CloneInventoryTest&)> leave;
    // Selects the working folder that must be gone after the inventory, whichever bundle survives.
    WorkingFolderKind kind;
    const char* survivor;
};

class InterruptedOperationTest : public CloneInventoryTest, public ::testing::WithParamInterface<InterruptedCase> {};

TEST_P(InterruptedOperationTest, TheNextInventoryLeavesOneValidCloneAndItsData) {
    const auto& test = GetParam();
    createClone();
    test.leave(*this);
    const auto workingFolder = working(test.kind);
    // Converting to std::string compares the text; comparing the two char pointers would compare
    // addresses.
    const bool workingSurvives = std::string(test.survivor) == "working";
    // The identity is taken before the inventory runs, since the survivor may be renamed.
    // Comparing it afterwards shows which of two bundles ended up in place, not merely that one is
    // there.
    const auto expected = identityOf(workingSurvives || !fsys::exists(application()) ? workingFolder : application());

    auto listed = inventory();
    ASSERT_EQ(listed.clones.size(), 1u);
    EXPECT_EQ(listed.clones[0].cloneID, cloneID);
    EXPECT_TRUE(listed.incompleteOperationIDs.empty());
    EXPECT_EQ(identityOf(application()), expected);
    EXPECT_FALSE(fsys::exists(workingFolder));
    EXPECT_TRUE(engine->verifyCodeSignature(application(), protocol::HelperErrorCode::verificationFailed));
    // The user's data sits beside the bundle in the clone folder, so settling the bundle must not
    // disturb it.
    EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "UserData/notes.txt"), "the user's notes");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptedOperationTest,
    ::testing::Values(
        InterruptedCase{"EditStoppedAfterMovingTheBundleAside", [](CloneInventoryTest& t) {
            // No application is left in place, so the backup is the only bundle and must get its
            // name back.
            fsys::rename(t.application(), t.working(WorkingFolderKind::editBackup));
        }, WorkingFolderKind::editBackup, "working"},
        InterruptedCase{"EditStoppedBeforeItsManifest", [](CloneInventoryTest& t) {
            // Both bundles exist, but the manifest does not name this operation. The edit never
            // reached its commit, so the backup wins over the bundle in place.
            fsys::rename(t.application(), t.working(WorkingFolderKind::editBackup));
            t.copyBundle(t.working(WorkingFolderKind::editBackup), t.application());
        }, WorkingFolderKind::editBackup, "working"},
        InterruptedCase{"EditStoppedAfterItsManifest", [](CloneInventoryTest& t) {
            // Same layout as the case before, except that the manifest records operationID as the
            // last edit. That record is the commit point: the bundle in place stays and the backup
            // is dropped.
            t.copyBundle(t.application(), t.working(WorkingFolderKind::editBackup));
            auto manifest = t.manifest();
            manifest.lastEditOperationID = t.operationID;
            t.writeManifest(manifest);
        }, WorkingFolderKind::editBackup, "application"},
        InterruptedCase{"EditStoppedWhileCopying", [](CloneInventoryTest& t) {
            // The original never left its place, so the half-made copy is simply discarded.
            t.copyBundle(t.application(), t.working(WorkingFolderKind::editingCopy));
        }, WorkingFolderKind::editingCopy, "application"},
        InterruptedCase{"UpgradeStoppedBeforeTheExchange", [](CloneInventoryTest& t) {
            // The new version is still in the working folder and the old one in place, so the old
            // one stays.
            t.copyBundle(t.application(), t.working(WorkingFolderKind::upgradeCopy));
            t.setVersion(t.working(WorkingFolderKind::upgradeCopy), "1.2.10");
        }, WorkingFolderKind::upgradeCopy, "application"},
        InterruptedCase{"UpgradeStoppedAfterTheExchange", [](CloneInventoryTest& t) {
            // After the exchange the roles are swapped: the working folder holds the original and
            // the altered 1.2.10 bundle is in place. The original must come back.
            fsys::rename(t.application(), t.working(WorkingFolderKind::upgradeCopy));
            t.copyBundle(t.working(WorkingFolderKind::upgradeCopy), t.application());
            t.setVersion(t.application(), "1.2.10");
        }, WorkingFolderKind::upgradeCopy, "working"},
        InterruptedCase{"ProtectionStoppedWithNothingInPlace", [](CloneInventoryTest& t) {
            // As with the edit backup, the sole remaining bundle returns to its name, here from a
            // protection copy.
            fsys::rename(t.application(), t.working(WorkingFolderKind::protectionCopy));
        }, WorkingFolderKind::protectionCopy, "working"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(CloneInventoryTest, WorkOfARunningOperationIsLeftAlone) {
    createClone();
    fsys::rename(application(), working(WorkingFolderKind::editBackup));

    // The folder is the same as in a case that would be repaired; the active id is what holds the
    // inventory back. With no application in place, the clone is not listed either.
    EXPECT_TRUE(inventory({operationID}).clones.empty());
    EXPECT_TRUE(fsys::exists(working(WorkingFolderKind::editBackup)));
    EXPECT_FALSE(fsys::exists(application()));
}

TEST_F(CloneInventoryTest, ACloneAnotherConnectionsOperationHoldsIsLeftAlone) {
    createClone();
    fsys::rename(application(), working(WorkingFolderKind::protectionCopy));
    // Each connection's operations run on threads of their own: a claim taken on another
    // thread excludes this one until it is given back.
    std::promise<void> claimed;
    // Two promises order the threads: claimed tells the test that the claim has been taken,
    // giveBack tells the thread to let it go.
    std::promise<void> giveBack;
    // The claim is a local of the lambda, so it is held while the thread waits and released when
    // the lambda returns.
    std::thread otherConnection([&] {
        auto claim = CloneOperationClaims::shared().claim(cloneFolder());
        claimed.set_value();
        giveBack.get_future().wait();
    });
    claimed.get_future().wait();
    // Confirms that the claim really excludes this thread before the inventory is run; otherwise
    // the empty listing below would prove little.
    EXPECT_FALSE(CloneOperationClaims::shared().claim(cloneFolder()));
    EXPECT_TRUE(inventory().clones.empty());
    EXPECT_TRUE(fsys::exists(working(WorkingFolderKind::protectionCopy)));

    giveBack.set_value();
    // Joining comes before the second inventory because set_value() only wakes the thread. The
    // claim is certain to be released once the thread has ended.
    otherConnection.join();
    EXPECT_EQ(inventory().clones.size(), 1u);
    EXPECT_TRUE(fsys::exists(application()));
}

TEST_F(CloneInventoryTest, AFolderThatIsNotThisClonesBundleIsNeverPutInPlace) {
    createClone();
    fsys::rename(application(), root.path() / "elsewhere.app");
    // The folder name is a correct backup name for this operation, but the bundle inside has
    // another identifier. A matching name alone must not be enough to put it in place.
    makeBundle(working(WorkingFolderKind::editBackup), {.bundleIdentifier = "com.example.Other"});

    EXPECT_TRUE(inventory().clones.empty());
    EXPECT_TRUE(fsys::exists(working(WorkingFolderKind::editBackup)));
    EXPECT_FALSE(fsys::exists(application()));
}

TEST_F(CloneInventoryTest, ACompleteStagedCreationIsCommittedAndADuplicateDiscarded) {
    createClone();
    const auto staging = clonesFolder() / ".staging";
    // The staged folder keeps the name of the clone folder it is to become.
    const auto staged = staging / cloneFolder().filename();
    fsys::remove_all(cloneFolder() / "UserData");
    fsys::rename(cloneFolder(), staged);
    const Uuid creation = Uuid::random();
    // The transaction file links the staged folder to its creation and clone ids. It belongs to
    // staging only, so it must be gone once the folder is committed.
    ASSERT_TRUE(fs::writeFileAtomically(staged / ".velmar-operation.json",
                                        *protocol::encodeLimitedJSON(HelperStagingTransaction{
                                            creation, cloneID, protocol::shortIDFor(cloneID), Timestamp::now()})));
    // Copied now because the next inventory moves the staged folder away and removes its
    // transaction file. The copy lives outside the clones folder until it is needed.
    copyBundle(staged, root.path() / "second-staging");

    auto listed = inventory({});
    ASSERT_EQ(listed.clones.size(), 1u);
    EXPECT_TRUE(listed.incompleteOperationIDs.empty());
    EXPECT_FALSE(fsys::exists(staged));
    EXPECT_FALSE(fsys::exists(cloneFolder() / ".velmar-operation.json"));

    // The same creation staged again while its clone folder exists: discarded and reported.
    fsys::rename(root.path() / "second-staging", staged);
    listed = inventory({});
    EXPECT_EQ(listed.clones.size(), 1u);
    EXPECT_EQ(listed.incompleteOperationIDs, std::vector<Uuid>{creation});
    EXPECT_FALSE(fsys::exists(staged));

    // A staging folder of a running creation stays, reported as unfinished.
    copyBundle(cloneFolder(), staged);
    ASSERT_TRUE(fs::writeFileAtomically(staged / ".velmar-operation.json",
                                        *protocol::encodeLimitedJSON(HelperStagingTransaction{
                                            creation, cloneID, protocol::shortIDFor(cloneID), Timestamp::now()})));
    // The committed clone exists here as well, as in the discarded case above, but now the
    // creation id is passed as active, and that keeps the staged folder.
    EXPECT_EQ(inventory({creation}).incompleteOperationIDs, std::vector<Uuid>{creation});
    EXPECT_TRUE(fsys::exists(staged));
}

TEST_F(CloneInventoryTest, LegacyStagedCreationsMoveInAndUnprovenContentStaysAndFails) {
    createClone();
    const auto staging = paths.resolve("/Library/Application Support/Velmar/Staging");
    // Legacy staging has one subfolder per user, named with the letter u and the uid; uid 501
    // would give u501.
    const auto legacy = staging / ("u" + std::to_string(callerUID));
    fsys::create_directories(legacy);
    fsys::remove_all(cloneFolder() / "UserData");
    fsys::rename(cloneFolder(), legacy / cloneFolder().filename());
    ASSERT_TRUE(fs::writeFileAtomically(legacy / cloneFolder().filename() / ".velmar-operation.json",
                                        *protocol::encodeLimitedJSON(HelperStagingTransaction{
                                            Uuid::random(), cloneID, protocol::shortIDFor(cloneID), Timestamp::now()})));
    velmar::testing::writeTextFile(legacy / "stray.txt", "?");

    // Called directly because inventory() would count the expected failure as a test failure.
    auto failed = CloneInventory(*engine, {}).run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "旧 staging 包含无法证明归属的内容，已原地保留。");
    EXPECT_EQ(failed.error().detail, (legacy / "stray.txt").string());
    // The run fails, yet the provable creation has already moved in. One stray file does not hold
    // back the rest, and it is named in the error detail.
    EXPECT_TRUE(fsys::exists(application()));
    EXPECT_FALSE(fsys::exists(legacy / cloneFolder().filename()));

    fsys::remove(legacy / "stray.txt");
    auto listed = inventory();
    EXPECT_EQ(listed.clones.size(), 1u);
    // With the stray file gone, the emptied staging folders are removed from the inside out.
    // Removal stops below the shared parent, which the last check expects to remain.
    EXPECT_FALSE(fsys::exists(staging));
    // The daemon's state folder held nothing else, and went with it.
    EXPECT_FALSE(fsys::exists(staging.parent_path()));
    EXPECT_TRUE(fsys::exists(staging.parent_path().parent_path()));
}

TEST_F(CloneInventoryTest, AnInterruptedRestorationIsFinishedOrUndone) {
    createClone();
    // This id is part of the folder name built next, so passing it to inventory() later marks the
    // restoration as running.
    const Uuid restoration = Uuid::random();
    const auto restoring =
        clonesFolder() / restorationDirectoryName(protocol::CloneIdentity::derivedFrom(cloneID), restoration);

    // No new clone folder yet: the old one comes back under its name.
    fsys::rename(cloneFolder(), restoring);
    auto listed = inventory();
    EXPECT_EQ(listed.clones.size(), 1u);
    EXPECT_TRUE(listed.incompleteOperationIDs.empty());
    EXPECT_FALSE(fsys::exists(restoring));

    // A complete new clone folder: the data moves into it and the old folder goes.
    copyBundle(cloneFolder(), restoring);
    // Only the old folder still holds UserData now, so finding the notes in the clone folder
    // afterwards proves that they were moved and not just left there.
    fsys::remove_all(cloneFolder() / "UserData");
    listed = inventory();
    EXPECT_EQ(listed.clones.size(), 1u);
    EXPECT_FALSE(fsys::exists(restoring));
    EXPECT_EQ(velmar::testing::readTextFile(cloneFolder() / "UserData/notes.txt"), "the user's notes");

    // Something unknown in the old folder: nothing is touched and the clone is not listed.
    copyBundle(cloneFolder(), restoring);
    velmar::testing::writeTextFile(restoring / "stray.txt", "?");
    listed = inventory();
    // Both folders stay as they are, since deleting the old one would lose the unknown file. The
    // clone is withheld from the listing although its own folder is complete.
    EXPECT_TRUE(listed.clones.empty());
    EXPECT_TRUE(fsys::exists(restoring / "stray.txt"));
    EXPECT_TRUE(fsys::exists(cloneFolder()));

    // Still running: left alone and reported.
    fsys::remove(restoring / "stray.txt");
    listed = inventory({restoration});
    EXPECT_TRUE(listed.clones.empty());
    // The clone is again not listed, but this time the restoration id is reported, so the caller
    // can tell that work is under way.
    EXPECT_EQ(listed.incompleteOperationIDs, std::vector<Uuid>{restoration});
    EXPECT_TRUE(fsys::exists(restoring));
}

// A daemon killed while it wrote the manifest leaves the write's temporary file; only that,
// a regular file under the daemon's own name, goes.
TEST_F(CloneInventoryTest, OnlyTheManifestTemporariesOfAStoppedWriteAreRemoved) {
    createClone();
    // The helper stops an atomic write just before its rename, so the temporary file is a real one
    // with a name the writer chose itself.
    const auto temporary = velmar::testing::interruptedAtomicWrite(cloneFolder() / ".velmar-clone.json",
                                                                    AtomicWriteKiller::Moment::beforeRename);
    // The temporary file now belongs to the caller, and the inventory must still recognize and
    // remove it.
    ASSERT_EQ(::chown(temporary.c_str(), callerUID, callerGID), 0);  // handed over before its rename
    const auto outside = root.path() / "outside.txt";
    velmar::testing::writeTextFile(outside, "not the clone's");
    // Each entry breaks one part of the rule: uppercase digits, 6 digits where the others have 12,
    // and another file's name. The last two have well-formed names but become a folder and a link.
    const std::vector<fsys::path> kept{cloneFolder() / "..velmar-clone.json.tmp-0A1B2C3D4E5F",
                                       cloneFolder() / "..velmar-clone.json.tmp-0a1b2c",
                                       cloneFolder() / ".other.json.tmp-0a1b2c3d4e5f",
                                       cloneFolder() / "..velmar-clone.json.tmp-ffffffffffff",
                                       cloneFolder() / "..velmar-clone.json.tmp-eeeeeeeeeeee"};
    // Only the first three are plain files; entries 3 and 4 are created below as other kinds.
    for (std::size_t i = 0; i < 3; ++i) velmar::testing::writeTextFile(kept[i], "?");
    fsys::create_directory(kept[3]);
    fsys::create_symlink(outside, kept[4]);

    auto listed = inventory();
    ASSERT_EQ(listed.clones.size(), 1u);
    EXPECT_FALSE(fsys::exists(temporary));
    // symlink_status looks at the link itself. Following it would report on outside.txt and pass
    // even if the link had been removed.
    for (const auto& path : kept) EXPECT_TRUE(fsys::exists(fsys::symlink_status(path))) << path;
    EXPECT_EQ(velmar::testing::readTextFile(outside), "not the clone's");
}

TEST_F(CloneInventoryTest, ASettlementThatFailsIsReportedAndTheCloneStaysListed) {
    createClone();
    fsys::rename(application(), working(WorkingFolderKind::editBackup));
    {
        // The backup cannot take its name back in a folder nothing may change.
        ImmutableWhileAlive frozen(cloneFolder());
        // The clone has no application in place during this run, yet it must still be listed, with
        // the unfinished operation reported beside it.
        auto listed = inventory();
        ASSERT_EQ(listed.clones.size(), 1u);
        EXPECT_EQ(listed.clones[0].cloneID, cloneID);
        EXPECT_EQ(listed.incompleteOperationIDs, std::vector<Uuid>{operationID});
        EXPECT_TRUE(fsys::exists(working(WorkingFolderKind::editBackup)));
    }
    // The block above has ended and released the folder, so the same inventory can now finish the
    // rename. A failed settlement is thus retried by the next run, with the backup kept until
    // then.
    auto listed = inventory();
    ASSERT_EQ(listed.clones.size(), 1u);
    EXPECT_TRUE(listed.incompleteOperationIDs.empty());
    EXPECT_TRUE(fsys::exists(application()));
    EXPECT_FALSE(fsys::exists(working(WorkingFolderKind::editBackup)));
}

}  // namespace
}  // namespace velmar::helper
