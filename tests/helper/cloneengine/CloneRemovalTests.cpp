// Removing a clone in this process: its folder once it proves to be the clone's, the known
// data paths, the running check and the refusals.
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/CloneFolderLeftovers.h"
#include "helper/cloneengine/CloneInventory.h"
#include "helper/shared/CloneOperationClaims.h"
#include "helper/shared/ProcessCommandRunner.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/system/SystemTools.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::CloneDeletionMode;
using protocol::CloneIdentity;
using protocol::DeleteCloneRequest;
using protocol::DeleteCloneResponse;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using namespace testing;

// Stands for the user whose clone is removed. The tests hand files to these IDs with chown, which
// needs root when the IDs are not those of the process running the tests.
constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;
// Fixed, so that the folder name and bundle identifier derived from it are the same in each run.
const Uuid cloneID = *Uuid::parse("89ABCDEF-0123-4567-89AB-CDEF01234567");

// Each test gets a temporary root with a home in it and an engine built for that home's owner.
// Tests plant a clone and data, call deleteClone, then compare its answer with what is left on
// disk. The command runner is scripted, so no tool is started unless a test swaps in another
// runner and rebuilds the engine.
class CloneRemovalTest : public ::testing::Test {
protected:
    // The order matters: the configuration takes the home and the runner, and the layout can only
    // be asked of a finished engine. The scripted runner answers each tool with status 0 and empty
    // output, so a test sees a tool failure only if it scripts one.
    void SetUp() override {
        home_ = makeHome(root_.path(), ownerUID, ownerGID);
        runner_ = std::make_shared<ScriptedCommandRunner>([](const std::string&, const auto&) { return toolOutput(0, ""); });
        const auto& runner = runner_;
        auto configuration =
            CloneEngineConfiguration::forCaller(home_, ownerUID, ownerGID, nullptr, runner, root_.systemPaths());
        // Reads processes_ at the time of each call, so a test can start or end a process after
        // the engine was built by changing that vector. A rebuilt engine needs this set again.
        configuration.processTable = [this] { return Expected<std::vector<process::ProcessEntry>>(processes_); };
        engine_ = std::make_unique<CloneEngine>(std::move(configuration));
        layout_ = engine_->layoutFor(identity_);
    }

    // The three identifying values come from one identity and so agree with each other. The
    // default mode also removes known data; tests that want it kept pass another mode.
    DeleteCloneRequest request(CloneDeletionMode mode = CloneDeletionMode::cleanKnownData) const {
        return {identity_.id, identity_.shortID, identity_.bundleIdentifier(), mode};
    }
    fsys::path library() const { return home_ / "Library"; }
    fsys::path dataPath(const std::string& relative) const { return library() / relative; }
    const std::string& b() const { return bundle_; }

    // Data of the clone in the user's Library, owned by the user.
    void plantData(const std::string& relative, bool folder) {
        // A folder is planted with a file in it, so its removal has to deal with contents and a
        // test can look for the file afterwards.
        if (folder)
            velmar::testing::writeTextFile(dataPath(relative) / "inside", "data");
        else
            velmar::testing::writeTextFile(dataPath(relative), "data");
        // Runs over the whole Library and not only the new path, because the write may also have
        // made parent folders that would otherwise belong to the process running the tests.
        velmar::testing::chownTree(library(), ownerUID, ownerGID);
    }
    void plantClone() { writeProtectedClone(*engine_, identity_, ownerUID, ownerGID, {.launchGatekeeperVersion = {}}); }

    // The clone folders and files the removal must leave alone.
    std::set<fsys::path> entriesOutsideTheClone() const {
        // Taken before and after a removal, two such sets show both losses and additions. The
        // clone folder itself and everything below it drop out by path prefix. Symbolic links are
        // listed as entries, but the iterator does not descend through them.
        std::set<fsys::path> entries;
        for (const auto& entry : fsys::recursive_directory_iterator(home_))
            if (!entry.path().string().starts_with(layout_.cloneDirectory().string())) entries.insert(entry.path());
        return entries;
    }
    // Runs a real inventory, which may itself try to finish a removal that began, so calling it
    // can change the disk. It uses EXPECT because ASSERT cannot be used in a function that returns
    // a value; after a failure the caller goes on with an empty listing.
    CloneInventoryListing inventory() const {
        auto listed = CloneInventory(*engine_, {}).run();
        EXPECT_TRUE(listed) << (listed ? "" : listed.error().displayText());
        return listed ? *listed : CloneInventoryListing{};
    }

    // Declared first and so destroyed last, after the engine and runner that work on paths under
    // it.
    velmar::testing::TemporaryRoot root_;
    std::shared_ptr<ScriptedCommandRunner> runner_;
    fsys::path home_;
    std::unique_ptr<CloneEngine> engine_;
    // Must stay above bundle_, whose initializer reads it; members are initialized in the order
    // they are declared.
    CloneIdentity identity_ = CloneIdentity::derivedFrom(cloneID);
    std::string bundle_ = identity_.bundleIdentifier();
    protocol::ClonePathLayout layout_;
    std::vector<process::ProcessEntry> processes_;
};

TEST_F(CloneRemovalTest, RemovesTheCloneFolderAndTheKnownDataThatExists) {
    plantClone();
    plantData("Caches/" + b(), true);
    plantData("Preferences/" + b() + ".plist", false);
    // The planted path is the Data folder inside the container, since that folder, and not the
    // container, is what the removal takes.
    plantData("Containers/" + b() + "/Data", true);
    plantData("Logs/" + b(), true);  // not a known data path of the removal

    auto removed = engine_->deleteClone(request());
    // Stops the test on a failure, because the next line reads the value of the result.
    ASSERT_TRUE(removed.hasValue()) << removed.error().displayText();
    // The paths are compared in order: container data, preferences, caches. That is the engine's
    // order, not the order of planting above, so a change to the engine's list of paths can break
    // this check. Known paths that do not exist are not reported.
    EXPECT_EQ(*removed, (DeleteCloneResponse{true,
                                             {dataPath("Containers/" + b() + "/Data").string(),
                                              dataPath("Preferences/" + b() + ".plist").string(),
                                              dataPath("Caches/" + b()).string()}}));
    EXPECT_FALSE(fsys::exists(layout_.cloneDirectory()));
    EXPECT_TRUE(fsys::exists(dataPath("Containers/" + b())));  // the container itself stays
    EXPECT_TRUE(fsys::exists(dataPath("Logs/" + b())));
}

// A missing clone folder is no error: the first field is false, and the data that exists is still
// removed and reported.
TEST_F(CloneRemovalTest, WithoutACloneFolderOnlyTheDataGoes) {
    plantData("WebKit/" + b(), true);
    auto removed = engine_->deleteClone(request());
    ASSERT_TRUE(removed.hasValue()) << removed.error().displayText();
    EXPECT_EQ(*removed, (DeleteCloneResponse{false, {dataPath("WebKit/" + b()).string()}}));
}

TEST_F(CloneRemovalTest, TheModeThatPreservesDataKeepsTheClonesData) {
    plantClone();
    plantData("Caches/" + b(), true);
    auto removed = engine_->deleteClone(request(CloneDeletionMode::preserveData));
    ASSERT_TRUE(removed.hasValue()) << removed.error().displayText();
    EXPECT_EQ(*removed, (DeleteCloneResponse{true, {}}));
    EXPECT_FALSE(fsys::exists(layout_.cloneDirectory()));
    // Checks the file and not just its folder, so a folder emptied but left standing would fail
    // too.
    EXPECT_TRUE(fsys::exists(dataPath("Caches/" + b()) / "inside"));
}

TEST_F(CloneRemovalTest, ADataPathThatIsALinkGoesItselfAndALinkedFolderOnTheWayIsRefused) {
    velmar::testing::writeTextFile(root_.path() / "elsewhere/inside", "not the clone's");
    fsys::create_directories(dataPath("Caches"));
    // Here the last part of the data path is the link. The removal unlinks it and reports it like
    // ordinary data, while the file it leads to stays.
    fsys::create_directory_symlink(root_.path() / "elsewhere", dataPath("Caches/" + b()));
    auto removed = engine_->deleteClone(request());
    ASSERT_TRUE(removed.hasValue()) << removed.error().displayText();
    EXPECT_EQ(removed->removedDataPaths, std::vector<std::string>{dataPath("Caches/" + b()).string()});
    EXPECT_TRUE(fsys::exists(root_.path() / "elsewhere/inside"));

    // The real folder is moved aside so that its name can be taken by a link. Now the link is a
    // parent on the way to the data.
    fsys::rename(dataPath("Caches"), library() / "Caches-real");
    fsys::create_directory_symlink(root_.path() / "elsewhere", dataPath("Caches"));
    // With Caches leading to elsewhere, the clone's cache path resolves to this file's folder. A
    // removal that followed the parent link would delete it, so its survival is the proof.
    velmar::testing::writeTextFile(root_.path() / "elsewhere" / b() / "inside", "not the clone's");
    auto refused = engine_->deleteClone(request());
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().message, "管理目录包含符号链接或无效组件。");
    // The detail names the path component at which the walk stopped, with the system's text for
    // ELOOP, the error for opening a link that must not be followed.
    EXPECT_EQ(refused.error().detail, "Caches: " + std::string(std::strerror(ELOOP)));
    EXPECT_TRUE(fsys::exists(root_.path() / "elsewhere" / b() / "inside"));
}

// One way to fill a clone folder, with the outcome expected of it. The detail in a refusal holds
// only what follows the folder name, since that name comes from the fixture's identity and is
// added by the test.
struct FolderCase {
    const char* name;
    std::function<void(const fsys::path& cloneFolder)> lay;
    std::optional<HelperFailure> refusal;  // none: the folder is removed
};

class CloneFolderTest : public CloneRemovalTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(CloneFolderTest, OnlyAFolderProvedToBeTheClonesGoes) {
    plantData("Caches/" + b(), true);
    const auto folder = layout_.cloneDirectory();
    fsys::create_directories(folder);
    // The folder is made directly, without plantClone, so it holds nothing but what the case puts
    // there.
    GetParam().lay(folder);
    auto removed = engine_->deleteClone(request());
    if (!GetParam().refusal) {
        ASSERT_TRUE(removed.hasValue()) << removed.error().displayText();
        EXPECT_TRUE(removed->removedApplication);
        EXPECT_FALSE(fsys::exists(folder));
        return;
    }
    ASSERT_FALSE(removed.hasValue());
    auto expected = *GetParam().refusal;
    // For example, ": Clone.app" becomes the folder name followed by ": Clone.app", and an empty
    // detail becomes the folder name alone. A refusal without a detail would be compared as it is.
    if (expected.detail) expected.detail = identity_.folderName() + *expected.detail;
    EXPECT_EQ(removed.error(), expected);
    EXPECT_TRUE(fsys::exists(folder));
    EXPECT_TRUE(fsys::exists(dataPath("Caches/" + b())));  // data goes only after the folder
}

// Builds the refusal for a folder with unknown contents; the argument is the list of entry names
// as it follows the folder name.
const auto residueFailure = [](std::string detail) {
    return HelperFailure{HelperErrorCode::unsupportedStructure, "分身删除残留包含未知内容，拒绝清理。", detail, {}};
};

INSTANTIATE_TEST_SUITE_P(
    Folders, CloneFolderTest,
    ::testing::Values(
        FolderCase{"Empty", [](const fsys::path&) {}, std::nullopt},
        FolderCase{"FinderMetadataOnly",
                   [](const fsys::path& folder) { velmar::testing::writeTextFile(folder / ".DS_Store", "x"); },
                   std::nullopt},
        FolderCase{"ABundleWithoutManifest",
                   [](const fsys::path& folder) { fsys::create_directories(folder / "Clone.app/Contents"); },
                   residueFailure(": Clone.app")},
        FolderCase{"WhatARemovalThatBeganLeft",
                   [](const fsys::path& folder) {
                       // Written by the test process and left in its ownership, so it counts as
                       // the daemon's own marker. That makes the leftover bundle removable
                       // although no manifest is there, unlike in the case before.
                       velmar::testing::writeTextFile(folder / cloneRemovalMarkerName, "");
                       velmar::testing::writeTextFile(folder / "Clone.app/Contents/MacOS/Sample", "left over");
                   },
                   std::nullopt},
        FolderCase{"AMarkerTheDaemonDidNotWrite",
                   [](const fsys::path& folder) {
                       velmar::testing::writeTextFile(folder / cloneRemovalMarkerName, "");
                       // The owner alone turns the marker into unknown content: it is then named
                       // in the refusal beside UserData. A failed ASSERT here leaves only this
                       // lambda, and the test goes on.
                       ASSERT_EQ(::chown((folder / cloneRemovalMarkerName).c_str(), ownerUID, ownerGID), 0);
                       fsys::create_directories(folder / "UserData");
                   },
                   residueFailure(": .velmar-clone-removal, UserData")},
        FolderCase{"AManifestOfAnotherClone",
                   [](const fsys::path& folder) {
                       // The manifest agrees with itself and points at an application in this
                       // folder, but its ID, short ID and bundle identifier belong to another
                       // clone. The refusal therefore rests on identity and not on an unreadable
                       // manifest.
                       protocol::HelperCloneManifest manifest;
                       auto other = CloneIdentity::derivedFrom(*Uuid::parse("11111111-2222-4333-8444-555555555555"));
                       manifest.cloneID = other.id;
                       manifest.shortID = other.shortID;
                       manifest.cloneBundleIdentifier = other.bundleIdentifier();
                       manifest.applicationPath = (folder / "Clone.app").string();
                       velmar::testing::writeTextFile(folder / protocol::cloneManifestFileName,
                                                      textOf(*protocol::encodeLimitedJSON(manifest)));
                   },
                   HelperFailure{HelperErrorCode::unsupportedStructure, "分身 manifest 身份不匹配，拒绝操作。", "",
                                 std::nullopt}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloneRemovalTest, ARunningCloneIsRefusedBeforeAnythingGoes) {
    plantClone();
    const auto program = layout_.cloneApplication() / "Contents/MacOS/Sample";
    // The process counts as the clone's by its program, which lies inside the clone's bundle.
    processes_ = {process::ProcessEntry{700, 1, ownerUID, {program.string()}, program}};
    protocol::InspectCloneDeletionRequest inspection{identity_.id, identity_.shortID, identity_.bundleIdentifier()};
    auto running = engine_->isCloneRunning(inspection);
    ASSERT_TRUE(running.hasValue()) << running.error().displayText();
    EXPECT_TRUE(*running);

    auto removed = engine_->deleteClone(request());
    ASSERT_FALSE(removed.hasValue());
    EXPECT_EQ(removed.error(),
              (HelperFailure{HelperErrorCode::cloneRunning, "请先退出这个分身，再执行删除。", std::nullopt, std::nullopt}));
    EXPECT_TRUE(fsys::exists(layout_.cloneApplication()));

    // The same engine must now answer false, which shows that the running check reads the process
    // table anew and keeps no earlier answer.
    processes_.clear();
    running = engine_->isCloneRunning(inspection);
    ASSERT_TRUE(running.hasValue());
    EXPECT_FALSE(*running);
}

TEST_F(CloneRemovalTest, AnotherOperationOnTheSameCloneKeepsTheRemovalOut) {
    plantClone();
    // Held by another thread, as another connection's operation would hold it.
    std::optional<CloneOperationClaims::Claim> held;
    // The claim is moved into a variable of the test, so it outlasts the thread that took it.
    // Joining before held is read keeps the two threads from touching it at once.
    std::thread([&] {
        if (auto claimed = CloneOperationClaims::shared().claim(layout_.cloneDirectory())) held.emplace(std::move(*claimed));
    }).join();
    ASSERT_TRUE(held);
    auto removed = engine_->deleteClone(request());
    ASSERT_FALSE(removed.hasValue());
    EXPECT_EQ(removed.error().code, HelperErrorCode::cloneRunning);
    // The code is the same as for a running clone, so only the message tells that another
    // operation holds it.
    EXPECT_EQ(removed.error().message, cloneBusyMessage);
    EXPECT_TRUE(fsys::exists(layout_.cloneApplication()));
    // Gives the claim back; the next deletion succeeds, so the refusal left nothing behind that
    // blocks a later try.
    held.reset();
    EXPECT_TRUE(engine_->deleteClone(request()).hasValue());
}

// The request asks for known data to be removed as well, yet with bounds given the data stays in
// all three calls.
TEST_F(CloneRemovalTest, WithBoundsOnlyTheRecordedFolderGoesAndNoData) {
    plantClone();
    plantData("Caches/" + b(), true);
    // Recorded while the clone is untouched; the last call must match this identity for the folder
    // to go.
    const auto recorded = fs::identityOf(*fs::statPath(layout_.cloneDirectory()));

    // No folder recorded: a clone folder that is there is left alone.
    auto untouched = engine_->deleteClone(request(), CloneRemovalBounds{});
    ASSERT_TRUE(untouched.hasValue()) << untouched.error().displayText();
    EXPECT_EQ(*untouched, (DeleteCloneResponse{false, {}}));
    EXPECT_TRUE(fsys::exists(layout_.cloneApplication()));

    // Another folder in the recorded one's place is refused.
    auto otherwise = recorded;
    // One changed inode number is enough to describe a different folder at the same path.
    otherwise.inode += 1;
    auto refused = engine_->deleteClone(request(), CloneRemovalBounds{otherwise});
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error().message, cloneDataChangedMessage);
    EXPECT_TRUE(fsys::exists(layout_.cloneApplication()));

    auto removed = engine_->deleteClone(request(), CloneRemovalBounds{recorded});
    ASSERT_TRUE(removed.hasValue()) << removed.error().displayText();
    EXPECT_EQ(*removed, (DeleteCloneResponse{true, {}}));
    EXPECT_FALSE(fsys::exists(layout_.cloneDirectory()));
    EXPECT_TRUE(fsys::exists(dataPath("Caches/" + b())));
}

// A removal stopped part-way (here by a file nothing may unlink) keeps the manifest, so the
// clone stays listed and deletable; once the file can go, the next removal finishes.
TEST_F(CloneRemovalTest, ARemovalStoppedPartWayIsFinishedByTheNextOne) {
    plantClone();
    plantData("Caches/" + b(), true);
    // Its name sorts before stuck.txt. Once it is gone while the other stays, the removal is known
    // to have really begun and not to have been refused up front.
    velmar::testing::writeTextFile(layout_.cloneApplication() / "Contents/Resources/a-first.txt", "goes");
    const auto stuck = layout_.cloneApplication() / "Contents/Resources/stuck.txt";
    velmar::testing::writeTextFile(stuck, "kept by the file system");
    velmar::testing::writeTextFile(layout_.cloneDirectory() / "UserData/notes.txt", "the user's notes");
    // Taken after all planting and before the first attempt, so the comparison at the end covers
    // both attempts and the inventory run between them.
    const auto outside = entriesOutsideTheClone();
    {
        // The file can be removed again only once this object's scope ends, so everything that
        // must see the stopped state belongs inside the block.
        ImmutableWhileAlive immutable(stuck);
        auto failed = engine_->deleteClone(request());
        ASSERT_FALSE(failed.hasValue());
        EXPECT_EQ(failed.error().code, HelperErrorCode::unsupportedStructure) << failed.error().displayText();
        EXPECT_TRUE(fsys::exists(layout_.cloneDirectory() / protocol::cloneManifestFileName));
        EXPECT_FALSE(fsys::exists(layout_.cloneApplication() / "Contents/Resources/a-first.txt"));
        EXPECT_TRUE(fsys::exists(dataPath("Caches/" + b())));  // data goes only after the folder

        // Still the clone's: listed (the inventory's own attempt fails the same way) and open
        // to a deletion inspection.
        auto listed = inventory();
        // Stops here on an empty listing, because the next line reads the first entry.
        ASSERT_EQ(listed.clones.size(), 1u);
        EXPECT_EQ(listed.clones[0].cloneID, identity_.id);
        auto inspected =
            engine_->verifiedCloneManifest({identity_.id, identity_.shortID, identity_.bundleIdentifier()});
        ASSERT_TRUE(inspected.hasValue()) << inspected.error().displayText();
        EXPECT_EQ(*inspected, std::optional<std::string>("Launch Test"));
    }
    auto removed = engine_->deleteClone(request());
    ASSERT_TRUE(removed.hasValue()) << removed.error().displayText();
    EXPECT_TRUE(removed->removedApplication);
    EXPECT_FALSE(fsys::exists(layout_.cloneDirectory()));
    EXPECT_FALSE(fsys::exists(dataPath("Caches/" + b())));
    // The expected rest is the earlier set less the cache folder and its one file. Caches itself
    // must remain, and any other entry lost or added makes the sets differ.
    auto left = outside;
    left.erase(dataPath("Caches/" + b()));
    left.erase(dataPath("Caches/" + b()) / "inside");
    EXPECT_EQ(entriesOutsideTheClone(), left);
}

// What a killed removal leaves: the manifest (and the marker) while anything of the bundle is
// left, the marker alone once the manifest went. The inventory finishes either.
TEST_F(CloneRemovalTest, TheInventoryFinishesARemovalThatBeganAndListsNothingOfIt) {
    plantClone();
    // This clone has both manifest and marker, the other folder below only a marker: the two
    // states a killed removal can leave.
    velmar::testing::writeTextFile(layout_.cloneDirectory() / cloneRemovalMarkerName, "");
    const auto other = CloneIdentity::derivedFrom(*Uuid::parse("11111111-2222-4333-8444-555555555555"));
    const auto otherFolder = engine_->layoutFor(other).cloneDirectory();
    velmar::testing::writeTextFile(otherFolder / cloneRemovalMarkerName, "");
    const auto outside = entriesOutsideTheClone();

    auto listed = inventory();
    EXPECT_TRUE(listed.clones.empty());
    EXPECT_FALSE(fsys::exists(layout_.cloneDirectory()));
    EXPECT_FALSE(fsys::exists(otherFolder));
    auto left = outside;
    // The snapshot leaves out only the fixture's own clone folder, so the other folder and its
    // marker are in it and have to be taken out by hand.
    left.erase(otherFolder);
    left.erase(otherFolder / cloneRemovalMarkerName);
    EXPECT_EQ(entriesOutsideTheClone(), left);
}

TEST_F(CloneRemovalTest, TheDesktopForgetsTheRemovedClone) {
    plantClone();
    ASSERT_TRUE(engine_->deleteClone(request()).hasValue());
    // The whole call is compared, tool first. It runs through launchctl asuser with the owner's
    // ID, so that the tool works in that user's session.
    const std::vector<std::string> forget{std::string(tool::launchctl), "asuser", std::to_string(ownerUID),
                                          "--time-limit", "60", std::string(tool::lsregister), "-u",
                                          layout_.cloneApplication().string()};
    auto calls = runner_->calls();
    EXPECT_NE(std::ranges::find(calls, forget), calls.end());

    // Nothing removed, nothing to forget.
    auto before = runner_->calls().size();
    // The clone is already gone, so this deletion succeeds without starting a single tool.
    ASSERT_TRUE(engine_->deleteClone(request()).hasValue());
    EXPECT_EQ(runner_->calls().size(), before);
}

// Before the folder goes, the user's own run of `open --before-deletion` returns what a clone of
// the old kind holds of the user's; where it says something is left, the clone stays and the
// refusal names what. A clone of the present kind goes whatever else that run said: nothing of the
// user's is in it, only its runtime folders were asked for; but where the run met an entry of the
// clone's data that is no file (a FIFO), any clone stays, and the refusal names the entry.
struct BeforeRemovalCase {
    const char* name;
    bool oldKind;
    int status;
    bool removed;
};

class TheUsersFilesBeforeRemoval : public CloneRemovalTest, public ::testing::WithParamInterface<BeforeRemovalCase> {};

TEST_P(TheUsersFilesBeforeRemoval, KeepTheCloneWhereAnyIsLeft) {
    plantClone();
    const auto oldHome = layout_.cloneDirectory() / "UserData/Home";
    fsys::create_directories(oldHome);
    // This link in the clone's home is the only difference between the two kinds here. It has to
    // be made before the ownership is changed below.
    if (GetParam().oldKind) fsys::create_symlink(home_ / "notes.txt", oldHome / "notes.txt");
    velmar::testing::chownTree(layout_.cloneDirectory() / "UserData", ownerUID, ownerGID);
    const auto left = (oldHome / "Locked").string();
    // The lambda refers to a local of this test, while the runner and engine live on in the
    // fixture. No deletion may therefore be run after the test body ends.
    runner_ = std::make_shared<ScriptedCommandRunner>([&](const std::string& tool, const auto& arguments) {
        // The arguments do not include the tool: asuser is 0, the user ID 1, --time-limit 2, its
        // value 3, open 4 and --before-deletion 5. The size check comes first so that shorter
        // calls are not read past their end.
        const bool beforeDeletion = tool == tool::launchctl && arguments.size() > 5 && arguments[5] == "--before-deletion";
        return beforeDeletion ? toolOutput(GetParam().status, left + "\n") : toolOutput(0, "");
    });
    auto configuration = CloneEngineConfiguration::forCaller(home_, ownerUID, ownerGID, nullptr, runner_, root_.systemPaths());
    configuration.processTable = [this] { return Expected<std::vector<process::ProcessEntry>>(processes_); };
    // The engine from SetUp still holds the first runner, so it has to be replaced. The layout
    // stays valid, as the home is the same.
    engine_ = std::make_unique<CloneEngine>(std::move(configuration));

    auto removed = engine_->deleteClone(request());
    const std::vector<std::string> asked{std::string(tool::launchctl), "asuser", std::to_string(ownerUID),
                                         "--time-limit", "60", std::string(tool::open), "--before-deletion",
                                         layout_.cloneApplication().string()};
    auto calls = runner_->calls();
    EXPECT_TRUE(std::ranges::any_of(calls, [&](const auto& call) {
        // A recorded call starts with the tool, so the expected one has 8 parts. The real one must
        // have exactly 9; the last argument is accepted whatever it is.
        return call.size() == asked.size() + 1 && std::equal(asked.begin(), asked.end(), call.begin());
    }));
    EXPECT_EQ(removed.hasValue(), GetParam().removed);
    EXPECT_EQ(fsys::exists(layout_.cloneDirectory()), !GetParam().removed);
    if (!GetParam().removed) {
        EXPECT_EQ(removed.error().code, HelperErrorCode::uninstallFailed);
        // With these two statuses the tool's output names what stands in the way. It printed the
        // path and a line break, and the detail must be the path alone. For status 1 only the
        // error code is checked.
        if (GetParam().status == 5 || GetParam().status == 6) {
            EXPECT_EQ(removed.error().detail, left);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TheUsersFilesBeforeRemoval,
                         ::testing::Values(BeforeRemovalCase{"AnOldCloneWithNothingLeft", true, 0, true},
                                           BeforeRemovalCase{"AnOldCloneWithSomethingLeft", true, 5, false},
                                           BeforeRemovalCase{"AnOldCloneWhoseReturnFailed", true, 1, false},
                                           BeforeRemovalCase{"ANewCloneWhateverTheRunSaid", false, 1, true},
                                           BeforeRemovalCase{"AnOldCloneWithAnEntryThatIsNoFile", true, 6, false},
                                           BeforeRemovalCase{"ANewCloneWithAnEntryThatIsNoFile", false, 6, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's run of `open --before-deletion` that does not end (stopped, or reading what never
// ends) is ended with its process group once its time is up: the deletion fails saying so, the
// clone stays, and nothing holds the clone or the caller's thread any longer.
TEST_F(CloneRemovalTest, AToolOfTheUsersThatDoesNotEndIsEndedWithItsGroupAndKeepsTheClone) {
    plantClone();
    const auto left = root_.path() / "left-behind";
    // launchctl as it runs the user's tool: what it starts stays in its group; it ignores SIGTERM.
    const auto standIn = root_.path() / "launchctl";
    // Any call without --before-deletion exits at once with 0. Otherwise the script ignores
    // SIGTERM, and sleep inherits that, so neither ends on a polite signal. The child's process ID
    // goes to a file for the check below, and wait keeps the script alive. The mode makes it
    // executable.
    velmar::testing::writeTextFile(standIn,
                                   "#!/bin/sh\ncase \"$*\" in *--before-deletion*) ;; *) exit 0;; esac\n"
                                   "trap '' TERM\nsleep 300 &\necho $! > '" + left.string() + "'\nwait\n",
                                   0755);
    // A real runner this time, since processes must truly start and be ended; only launchctl is
    // replaced, by the script.
    auto runner = std::make_shared<ProcessCommandRunner>(
        SystemTools(root_.systemPaths(), {{std::string(tool::launchctl), standIn}}));
    auto configuration = CloneEngineConfiguration::forCaller(home_, ownerUID, ownerGID, nullptr, runner, root_.systemPaths());
    configuration.processTable = [this] { return Expected<std::vector<process::ProcessEntry>>(processes_); };
    // Keeps the test short, and the message checked below must name this limit.
    configuration.ownerToolTimeLimit = std::chrono::seconds(1);
    engine_ = std::make_unique<CloneEngine>(std::move(configuration));

    auto removed = engine_->deleteClone(request());
    ASSERT_FALSE(removed.hasValue());
    EXPECT_EQ(removed.error().code, HelperErrorCode::uninstallFailed);
    EXPECT_NE(removed.error().message.find("1 秒"), std::string::npos) << removed.error().message;
    EXPECT_TRUE(fsys::exists(layout_.cloneDirectory()));
    // Without the file there is no process ID to read, so the test stops here.
    ASSERT_TRUE(fsys::exists(left));
    const auto child = static_cast<pid_t>(std::stoi(velmar::testing::readTextFile(left)));
    // A killed process may take a moment to disappear, so it is looked for every 20 ms for up to
    // 10 seconds. That is far below the 300 seconds of the sleep, so the child cannot simply have
    // run out.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         velmar::testing::processRuns(child) && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(velmar::testing::processRuns(child)) << "what the tool started in its group still runs";
    // Taking the claim succeeds only if the failed deletion gave its own back.
    EXPECT_TRUE(CloneOperationClaims::shared().claim(layout_.cloneDirectory())) << "the clone is still held";
}

}  // namespace
}  // namespace velmar::helper
