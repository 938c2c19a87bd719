// Clone creation through the real daemon, asked by a signed client running as the test
// account.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QSet>

#include "helper/cloneengine/WorkingFolderSettlement.h"
#include "platform/fs/FileOps.h"
#include "tests/helper/cloneengine/CloneOperationOverSocket.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using namespace testing;

using CreationOverSocketTest = CloneOverSocketTest;

// Gives the widths of the square images the icns decoder can read. A set merges sizes the file
// holds twice, and a file the decoder cannot open gives an empty set, so the caller's comparison
// fails instead of the test crashing.
std::set<int> icnsImageSizes(const fsys::path& file) {
    QImageReader reader(QString::fromStdString(file.string()), "icns");
    std::set<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        if (!reader.jumpToImage(i)) break;
        QImage image = reader.read();
        if (!image.isNull() && image.width() == image.height()) sizes.insert(image.width());
    }
    return sizes;
}

// One daemon answers three creations: one with icon data, one without, and a repeat of the first
// identifier. The checks then go through the reply, the progress, the files on disk, the
// signature, ownership, registration and manifest of the first clone, and end with what differs in
// the other two.
TEST_F(CreationOverSocketTest, CreatesProtectedSignedClonesOwnedByTheUser) {
    const Uuid withIcon = Uuid::random();
    const Uuid withoutIcon = Uuid::random();
    startDaemon();
    // Four entries give three outcomes, as "sync" has none of its own. The repeated identifier
    // comes last because its expected conflict depends on the first clone being there.
    auto outcomes = run({createFile(creation(withIcon, pngImage(300, 200))), createFile(creation(withoutIcon)), "sync",
                         createFile(creation(withIcon))});
    ASSERT_EQ(outcomes.size(), 3u);

    const auto shortID = protocol::shortIDFor(withIcon);
    const auto cloneFolder = clonesFolder() / ("c" + shortID);
    const auto application = cloneFolder / "Clone.app";
    auto created = outcomes[0].created();
    EXPECT_EQ(created.cloneID, withIcon);
    EXPECT_EQ(created.shortID, shortID);
    EXPECT_EQ(created.bundleIdentifier, "com.ostry.velma.clone." + shortID);
    // The reply carries the path as the daemon sees it. The file checks below go through inDaemon
    // to reach the same place from the test process.
    EXPECT_EQ(created.applicationPath, application.string());

    std::vector<std::pair<HelperProgressStage, double>> progress;
    for (const auto& update : outcomes[0].progress) progress.emplace_back(update.stage, update.fractionCompleted);
    // The whole sequence is compared, so a stage that is missing, repeated or out of order fails,
    // and so does a fraction that differs at all: the doubles are compared exactly.
    EXPECT_EQ(progress, (std::vector<std::pair<HelperProgressStage, double>>{{HelperProgressStage::preflight, 0.05},
                                                                            {HelperProgressStage::copying, 0.15},
                                                                            {HelperProgressStage::configuring, 0.45},
                                                                            {HelperProgressStage::signing, 0.55},
                                                                            {HelperProgressStage::verifying, 0.85},
                                                                            {HelperProgressStage::registering, 0.95},
                                                                            {HelperProgressStage::finished, 1.0}}));

    std::set<std::string> entries;
    // The iterator skips only "." and "..", so a forgotten hidden working file would show up here
    // as a third entry.
    for (const auto& entry : fsys::directory_iterator(inDaemon(cloneFolder))) entries.insert(entry.path().filename());
    EXPECT_EQ(entries, (std::set<std::string>{"Clone.app", ".velmar-clone.json"}));
    EXPECT_TRUE(fsys::is_empty(inDaemon(clonesFolder() / ".staging")));

    const auto contents = inDaemon(application / "Contents");
    auto info = readDictionary(contents / "Info.plist");
    EXPECT_EQ(info["CFBundleIdentifier"], plist::Value("com.ostry.velma.clone." + shortID));
    // The fixed name matches the folder name Clone.app. The name for display stands in the
    // InfoPlist.strings of each language, which LSHasLocalizedDisplayName announces.
    EXPECT_EQ(info["CFBundleDisplayName"], plist::Value("Clone"));
    EXPECT_EQ(info["LSHasLocalizedDisplayName"], plist::Value(true));
    EXPECT_EQ(info["CFBundleIconFile"], plist::Value("VelmarCloneIcon.icns"));
    // The bundle starts the launcher, not the source's program. That program stays beside it as
    // MacOS/Sample, and the manifest keeps its name in payloadExecutableName, so the three checks
    // belong together.
    EXPECT_EQ(info["CFBundleExecutable"], plist::Value("VelmarGatekeeper"));
    for (const char* language : {"en", "zh-Hans"}) {
        auto strings = readDictionary(contents / "Resources" / (std::string(language) + ".lproj") / "InfoPlist.strings");
        EXPECT_EQ(strings["CFBundleDisplayName"], plist::Value("工作分身")) << language;
        EXPECT_EQ(strings["CFBundleName"], plist::Value("Sample")) << language;
    }
    EXPECT_TRUE(fsys::is_regular_file(contents / "MacOS/Sample"));
    EXPECT_TRUE(fsys::is_directory(contents / "Resources/VelmarGatekeeper.bundle"));
    // The picture sent was 300 by 200, so reaching this set takes both making it square and
    // enlarging it, up to 1024.
    EXPECT_EQ(icnsImageSizes(contents / "Resources/VelmarCloneIcon.icns"), (std::set<int>{16, 32, 128, 256, 512, 1024}));

    auto verified = codesignInDaemon({"--verify", "--deep", "--strict", application.string()});
    EXPECT_EQ(verified.status, 0) << verified.standardError;
    auto displayed = codesignInDaemon({"--display", "--verbose=4", application.string()});
    // Both output streams are searched, so the check holds whichever of them the tool writes its
    // description to.
    EXPECT_NE((displayed.standardError + displayed.standardOutput).find("Signature=adhoc"), std::string::npos);

    // The user's: the clone folder (private), everything in it, links themselves included.
    auto folder = fs::statPath(inDaemon(cloneFolder));
    // Stops the test here if the folder is missing, since the next line reads through the result.
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->permissions(), 0700u);
    // The iterator does not descend through links to folders by default, so the walk stays inside
    // the clone folder and meets each link as an entry of its own.
    for (fsys::recursive_directory_iterator walk(inDaemon(cloneFolder)), end; walk != end; ++walk) {
        auto status = fs::statPath(walk->path());
        ASSERT_TRUE(status);
        EXPECT_EQ(status->uid, user->uid) << walk->path();
        EXPECT_EQ(status->gid, user->gid) << walk->path();
    }
    EXPECT_EQ(fs::statPath(contents / "MacOS/VelmarGatekeeper")->permissions(), 0755u);
    EXPECT_EQ(fs::statPath(contents / "Info.plist")->permissions(), 0644u);
    auto clones = fs::statPath(inDaemon(clonesFolder()));
    // Root owns the parent folder and nobody else may write to it, so the user, who owns the clone
    // folder's contents, still cannot rename or remove the clone folder itself.
    EXPECT_EQ(clones->uid, 0u);
    EXPECT_EQ(clones->permissions(), 0711u);  // others reach clones by name, list nothing

    // Registered in the user's session: the desktop knows the clone.
    bool registered = false;
    // The name of the desktop entry is left open: one file that mentions the bundle's path is
    // enough.
    for (const auto& entry : fsys::directory_iterator(inDaemon(user->home / ".local/share/applications")))
        registered = registered ||
                     velmar::testing::readTextFile(entry.path()).find(application.string()) != std::string::npos;
    EXPECT_TRUE(registered);

    auto manifest = protocol::decodeLimitedJSON<protocol::HelperCloneManifest>(
        *fs::readFile(inDaemon(cloneFolder / ".velmar-clone.json")));
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->payloadExecutableName, "Sample");
    EXPECT_EQ(manifest->launchGatekeeperVersion, 9);

    // Without icon data the source's icon stays.
    auto plain = outcomes[1].created();
    const auto plainContents = inDaemon(fsys::path(plain.applicationPath) / "Contents");
    EXPECT_EQ(readDictionary(plainContents / "Info.plist")["CFBundleIconFile"], plist::Value("AppIcon.icns"));
    EXPECT_EQ(velmar::testing::readTextFile(plainContents / "Resources/AppIcon.icns"), "the source's icon");
    EXPECT_FALSE(fsys::exists(plainContents / "Resources/VelmarCloneIcon.icns"));

    // The identifier is taken now.
    auto conflict = outcomes[2].failure();
    EXPECT_EQ(conflict.code, HelperErrorCode::shortIDConflict);
    EXPECT_EQ(conflict.message, "分身短标识已经存在。");
    EXPECT_EQ(conflict.detail, shortID);
    // The refusal comes while the folder is being prepared, before the request has made anything.
    // The folder in the way belongs to the first clone, so there must be nothing to roll back.
    expectDiagnostic(conflict, "short-id-conflict", "prepare-directory", "not-needed");
}

TEST_F(CreationOverSocketTest, CancellingTheCopyRollsBack) {
    const auto started = exchange / "copy-started";
    // The marker file tells the client that the copy is running. "exec" lets sleep take over the
    // shell's process, so ending the tool leaves no sleeping child behind.
    standIn(tool::ditto, "touch '" + started.string() + "'\nexec sleep 30");
    startDaemon();
    const Uuid cloneID = Uuid::random();
    const Uuid operationID = Uuid::random();

    // The "wait:" entry holds the cancel back until the marker exists, which is what makes
    // "copying" the certain stage in the diagnostic below. It adds no outcome, hence two and not
    // three.
    auto outcomes = run({createFile(creation(cloneID), operationID), "wait:" + started.string(), cancelFile(operationID)});
    ASSERT_EQ(outcomes.size(), 2u);
    ASSERT_TRUE(outcomes[1].reply);
    // The cancel itself succeeds. The cancellation shows up as the failure of the creation it
    // named.
    EXPECT_FALSE(outcomes[1].reply->failure);

    auto failure = outcomes[0].failure();
    EXPECT_EQ(failure.code, HelperErrorCode::cancelled);
    EXPECT_EQ(failure.message, "操作已取消。");
    expectDiagnostic(failure, "cancelled", "copying", "succeeded");
    expectNothingLeftOf(protocol::shortIDFor(cloneID));
}

TEST_F(CreationOverSocketTest, ACancelFromAnotherConnectionReachesTheRunningCreation) {
    const auto started = exchange / "copy-started";
    standIn(tool::ditto, "touch '" + started.string() + "'\nexec sleep 30");
    startDaemon();
    const Uuid cloneID = Uuid::random();
    const Uuid operationID = Uuid::random();

    // launch::async forces a thread of its own: a deferred call would start only at get(), and the
    // cancelling client would wait for a marker nobody writes. The lambda borrows the two
    // identifiers, which are declared before the future and so outlive it; its destructor joins
    // the thread.
    auto creating = std::async(std::launch::async, [&] { return run({createFile(creation(cloneID), operationID)}); });
    auto cancelling = run({"wait:" + started.string(), cancelFile(operationID)});
    // Collected before the first ASSERT, so both clients are done when the results are judged.
    auto created = creating.get();
    ASSERT_EQ(cancelling.size(), 1u);
    ASSERT_TRUE(cancelling[0].reply);
    EXPECT_FALSE(cancelling[0].reply->failure);
    ASSERT_EQ(created.size(), 1u);
    auto failure = created[0].failure();
    EXPECT_EQ(failure.code, HelperErrorCode::cancelled);
    expectDiagnostic(failure, "cancelled", "copying", "succeeded");
    expectNothingLeftOf(protocol::shortIDFor(cloneID));
}

// The operation's identifier is no secret; another user's cancel of it changes nothing, and
// the creation it named finishes.
TEST_F(CreationOverSocketTest, AnotherUsersCancelOfTheIdentifierLeavesTheCreationToFinish) {
    auto otherUser = velmar::testing::secondTestUser();
    ASSERT_TRUE(otherUser);
    const auto started = exchange / "copy-started";
    // Two markers make a handshake: copy-started lets the other user's cancel go, cancel-sent lets
    // the copy go on. The script looks up to 300 times at 0.1 second intervals, so after about 30
    // seconds it copies anyway and a lost marker cannot hang the test.
    const auto cancelSent = exchange / "cancel-sent";
    // The copy waits (bounded) until the other user's cancel has been answered, then copies.
    standIn(tool::ditto, "touch '" + started.string() + "'\ni=0\nwhile [ $i -lt 300 ] && [ ! -e '" +
                             cancelSent.string() + "' ]; do sleep 0.1; i=$((i+1)); done\nexec '" +
                             (paths.toolsFolder() / "ditto").string() + "' \"$@\"");
    startDaemon();
    const Uuid cloneID = Uuid::random();
    const Uuid operationID = Uuid::random();

    auto creating = std::async(std::launch::async, [&] { return run({createFile(creation(cloneID), operationID)}); });
    auto cancelling = runAs(*otherUser, {"wait:" + started.string(), cancelFile(operationID)});
    // Written only after runAs has returned with the answer. Written earlier, the copy could
    // finish before the cancel arrived, and the test would prove nothing.
    velmar::testing::writeTextFile(cancelSent, "");
    auto created = creating.get();

    // Only the arrival of an answer is checked, not what it says. The proof is the finished clone
    // below.
    ASSERT_EQ(cancelling.size(), 1u);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].created().cloneID, cloneID);
    EXPECT_TRUE(fsys::exists(inDaemon(clonesFolder() / ("c" + protocol::shortIDFor(cloneID)) / "Clone.app")));
}

// The first daemon makes the folder, the mode is loosened while no daemon runs, and the second one
// has to close it again.
TEST_F(RestartedDaemonTest, AnExistingClonesFolderIsClosedToListingByOthers) {
    startDaemon();
    ASSERT_EQ(run({createFile(creation(Uuid::random()))}).at(0).reply->failure, std::nullopt);
    daemon.reset();
    ASSERT_EQ(::chmod(lastingClones().c_str(), 0755), 0);

    startDaemon();
    // The mode is read after an inventory, so the test leaves open whether the start or the
    // inventory restores it.
    inventory();
    EXPECT_EQ(fs::statPath(lastingClones())->permissions(), 0711u);
}

TEST_F(RestartedDaemonTest, ACreationKilledWhileCopyingIsReportedAndLeavesNothing) {
    const auto started = exchange / "copy-started";
    const auto release = exchange / "release";
    // Bounded: the stand-in outlives the daemon it was started by.
    standIn(tool::ditto, "touch '" + started.string() + "'\ni=0\nwhile [ $i -lt 300 ] && [ ! -e '" +
                             release.string() + "' ]; do sleep 0.1; i=$((i+1)); done\nexit 1");
    startDaemon();
    const Uuid cloneID = Uuid::random();
    const Uuid operationID = Uuid::random();
    auto creating = std::async(std::launch::async, [&] { return run({createFile(creation(cloneID), operationID)}); });
    // The daemon may be stopped only once the copy is under way. Stopped sooner, there might be no
    // staged folder and no operation to report.
    ASSERT_TRUE(velmar::testing::eventually([&] { return fsys::exists(started); }, std::chrono::seconds(30)));
    daemon.reset();
    velmar::testing::writeTextFile(release, "");
    // Only joins the thread. The outcome is not looked at, since the daemon went away in the
    // middle of the request.
    creating.get();

    overrides.erase(std::string(tool::ditto));
    startDaemon();
    auto listed = inventory();
    EXPECT_TRUE(listed.clones.empty());
    // The second daemon never received this request, so it can know the identifier only from what
    // the first one left on disk.
    EXPECT_EQ(listed.incompleteOperationIDs, std::vector<Uuid>{operationID});
    EXPECT_FALSE(fsys::exists(lastingClones() / ".staging" / ("c" + protocol::shortIDFor(cloneID))));
    EXPECT_FALSE(fsys::exists(lastingClones() / ("c" + protocol::shortIDFor(cloneID))));
}

// The state of a stopped edit is built by hand: with no daemon running, the bundle of a finished
// clone is renamed to a backup name, and the next inventory has to undo that.
TEST_F(RestartedDaemonTest, ABundleMovedAsideByAStoppedEditIsPutBackWithTheDataUntouched) {
    startDaemon();
    const Uuid cloneID = Uuid::random();
    ASSERT_EQ(run({createFile(creation(cloneID))}).at(0).created().cloneID, cloneID);
    daemon.reset();

    const auto cloneFolder = lastingClones() / ("c" + protocol::shortIDFor(cloneID));
    velmar::testing::writeTextFile(cloneFolder / "UserData/notes.txt", "the user's notes");
    // The name comes from the engine's own function, so the test follows if the naming changes.
    // The random identifier belongs to no known operation.
    const auto backup = cloneFolder / workingFolderName({WorkingFolderKind::editBackup, Uuid::random()});
    fsys::rename(cloneFolder / "Clone.app", backup);

    startDaemon();
    auto listed = inventory();
    ASSERT_EQ(listed.clones.size(), 1u);
    EXPECT_EQ(listed.clones[0].cloneID, cloneID);
    EXPECT_FALSE(fsys::exists(backup));
    const auto seen = inDaemon(clonesFolder() / cloneFolder.filename() / "Clone.app");
    auto verified = codesignInDaemon({"--verify", "--deep", "--strict", seen.string()});
    // A bundle put back by a plain move keeps its signature valid; one rebuilt or only partly
    // restored would fail here.
    EXPECT_EQ(verified.status, 0) << verified.standardError;
    EXPECT_EQ(velmar::testing::readTextFile(cloneFolder / "UserData/notes.txt"), "the user's notes");
}

// A copy tool frozen in a freezer cgroup stays alive through SIGKILL until it is thawed: its
// end cannot be confirmed, so the staging folder is quarantined, not removed.
class FrozenTool {
public:
    // The random part keeps runs on one machine apart. Making a folder in this file system makes
    // the group, and the error code turns a refusal, such as for lack of rights, into "not
    // available" instead of an exception.
    FrozenTool() : folder_("/sys/fs/cgroup/freezer/velmar-test-" + Uuid::random().text()) {
        std::error_code error;
        available_ = fsys::exists("/sys/fs/cgroup/freezer/cgroup.procs") && fsys::create_directory(folder_, error);
    }
    // The order matters: a frozen process acts on a pending SIGKILL only once thawed, and the
    // kernel refuses to remove a group that still has members.
    ~FrozenTool() {
        if (!available_) return;
        velmar::testing::writeTextFile(folder_ / "freezer.state", "THAWED\n");
        velmar::testing::eventually([&] { return members().empty(); });
        ::rmdir(folder_.c_str());
    }

    bool available() const { return available_; }
    // The lines of a script that moves itself into the group and freezes it.
    std::string freezeSelf() const {
        // $$ is the shell's own process number, which a later "exec" keeps. The second write
        // freezes the shell too, so no line after it runs until the thaw.
        return "echo $$ > '" + (folder_ / "cgroup.procs").string() + "'\necho FROZEN > '" +
               (folder_ / "freezer.state").string() + "'";
    }
    // One process number per line, each line ended by a newline; empty text means that nobody is
    // in the group.
    std::string members() const { return velmar::testing::readTextFile(folder_ / "cgroup.procs"); }
    // Both halves are needed: a group without members can be frozen as well, and while some member
    // is still running the state reads FREEZING.
    bool holdsAFrozenProcess() const {
        return !members().empty() && velmar::testing::readTextFile(folder_ / "freezer.state") == "FROZEN\n";
    }

private:
    fsys::path folder_;
    // True only when this object made the group, so the destructor never touches one it does not
    // own.
    bool available_ = false;
};

TEST_F(CreationOverSocketTest, ACopyToolThatCannotBeConfirmedGoneQuarantinesTheStagingFolder) {
    // Lives until the end of the test body, so the tool stays frozen through the checks and is
    // thawed before the fixture is torn down.
    FrozenTool frozen;
    if (!frozen.available()) GTEST_SKIP() << "no freezer cgroup";
    standIn(tool::ditto, frozen.freezeSelf() + "\nexec sleep 30");
    startDaemon();
    const Uuid cloneID = Uuid::random();
    const Uuid operationID = Uuid::random();

    // The cancel goes once the copy tool is frozen for sure: sent earlier, it could end the
    // tool before it froze itself.
    const auto frozenNow = exchange / "copy-frozen";
    // The client can only wait for a file, so this thread watches the group and turns "frozen"
    // into a marker. If the tool does not freeze within 30 seconds, no marker is written.
    auto marking = std::async(std::launch::async, [&] {
        if (velmar::testing::eventually([&] { return frozen.holdsAFrozenProcess(); }, std::chrono::seconds(30)))
            velmar::testing::writeTextFile(frozenNow, "");
    });
    auto outcomes =
        run({createFile(creation(cloneID), operationID), "wait:" + frozenNow.string(), cancelFile(operationID)});
    marking.get();
    ASSERT_EQ(outcomes.size(), 2u);
    auto failure = outcomes[0].failure();
    EXPECT_EQ(failure.code, HelperErrorCode::rollbackFailed);
    EXPECT_EQ(failure.message, "无法确认外部命令已经终止；为避免并发删除，已隔离 staging。");
    // The group's only member is the copy tool. With "4242\n" read here, the loop drops the
    // newline and the expected detail is "pid=4242".
    auto frozenProcess = frozen.members();
    while (!frozenProcess.empty() && frozenProcess.back() == '\n') frozenProcess.pop_back();
    EXPECT_EQ(failure.detail, "pid=" + frozenProcess);
    expectDiagnostic(failure, "termination-unconfirmed", "copying", "quarantined");
    const auto shortID = protocol::shortIDFor(cloneID);
    // The record of the operation must survive in the quarantined folder, and no clone may appear
    // under its final name.
    EXPECT_TRUE(fsys::exists(inDaemon(clonesFolder() / ".staging" / ("c" + shortID) / ".velmar-operation.json")));
    EXPECT_FALSE(fsys::exists(inDaemon(clonesFolder() / ("c" + shortID))));
}

struct FailingToolCase {
    const char* name;
    // The tool that the script replaces. It need not be the command the diagnostic names.
    std::string_view tool;
    std::string script;
    HelperErrorCode code;
    std::string message;
    // What the script writes to standard error, with the newline that echo adds.
    std::string detail;
    std::string diagnosticCode;
    std::string stage;
    std::string command;
    int exitCode;
};

class FailingToolTest : public CreationOverSocketTest, public ::testing::WithParamInterface<FailingToolCase> {};

TEST_P(FailingToolTest, AFailingToolIsReportedAndRolledBack) {
    const auto& test = GetParam();
    standIn(test.tool, test.script);
    startDaemon();
    const Uuid cloneID = Uuid::random();

    auto outcomes = run({createFile(creation(cloneID))});
    ASSERT_EQ(outcomes.size(), 1u);
    auto failure = outcomes[0].failure();
    EXPECT_EQ(failure.code, test.code);
    EXPECT_EQ(failure.message, test.message);
    EXPECT_EQ(failure.detail, test.detail);
    expectDiagnostic(failure, test.diagnosticCode, test.stage, "succeeded");
    EXPECT_EQ(failure.diagnostic->command, test.command);
    EXPECT_EQ(failure.diagnostic->exitCode, test.exitCode);
    expectNothingLeftOf(protocol::shortIDFor(cloneID));
}

// In the Registration case lsregister is replaced and exits with 2, yet the diagnostic names
// launchctl with exit code 2: launchctl is the command reported for that step. The lambda makes
// the name the end of the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailingToolTest,
    ::testing::Values(FailingToolCase{"Codesign", tool::codesign, "echo 'codesign: refused' >&2\nexit 1",
                                      HelperErrorCode::signingFailed, "分身启动程序签名失败。", "codesign: refused\n",
                                      "signing-failed", "signing", "codesign", 1},
                      FailingToolCase{"Registration", tool::lsregister, "echo 'lsregister: refused' >&2\nexit 2",
                                      HelperErrorCode::internalFailure, "注册分身失败。", "lsregister: refused\n",
                                      "registration-failed", "registering", "launchctl", 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A creation killed (SIGKILL) at each stage: before its manifest the staged folder proves
// nothing and goes, reported as incomplete; once the manifest is written the next inventory
// finishes the creation and lists one valid clone. The staged clone is verified beside the
// writing of its manifest: killed while a verification runs with the manifest written, it is
// finished too, once the next inventory has verified it.
struct KilledCreationCase {
    // Also the end of the test's name, so it may hold only letters, digits and underscores.
    const char* stage;
    std::string_view tool;
    const char* pattern;   // of the tool's arguments, as the shell's case matches them
    const char* realTool;  // below the root's tools folder, or absolute
    bool finished;         // the next inventory lists the clone
    // With the default the pattern alone decides. The case keeps only the pointer, so the text
    // must outlive it, as the constant below does.
    const char* when = "true";  // a shell command that must hold as well
};

// The bundle, the tool's last argument, has its manifest beside it.
const std::string manifestBesideTheBundle = std::string("for last; do :; done; [ -e \"$(dirname \"$last\")/") +
                                            protocol::cloneManifestFileName + "\" ]";

class KilledCreationTest : public ExistingCloneOverSocketTest, public ::testing::WithParamInterface<KilledCreationCase> {};

TEST_P(KilledCreationTest, TheNextInventoryFinishesItOrLeavesNothing) {
    const auto& test = GetParam();
    blockTool(test.tool, test.pattern, test.realTool, test.when);
    startDaemon();
    const Uuid operationID = Uuid::random();
    killWhileToolBlocks(createFile(creation(cloneID), operationID));

    startDaemon();
    auto listed = inventory();
    const auto shortID = protocol::shortIDFor(cloneID);
    // Holds for both outcomes: the staged folder is either removed or has become the clone.
    EXPECT_FALSE(fsys::exists(lastingClones() / ".staging" / ("c" + shortID)));
    if (!test.finished) {
        EXPECT_TRUE(listed.clones.empty());
        // An unfinished creation is named by its operation, not by its clone, which never came to
        // exist.
        EXPECT_EQ(listed.incompleteOperationIDs, std::vector<Uuid>{operationID});
        EXPECT_FALSE(fsys::exists(cloneFolder()));
        return;
    }
    ASSERT_EQ(listed.clones.size(), 1u);
    EXPECT_EQ(listed.clones[0].cloneID, cloneID);
    std::set<std::string> entries;
    for (const auto& entry : fsys::directory_iterator(cloneFolder())) entries.insert(entry.path().filename());
    EXPECT_EQ(entries, (std::set<std::string>{"Clone.app", ".velmar-clone.json"}));
    const auto seen = inDaemon(clonesFolder() / cloneFolder().filename() / "Clone.app");
    auto verified = codesignInDaemon({"--verify", "--deep", "--strict", seen.string()});
    EXPECT_EQ(verified.status, 0) << verified.standardError;
    // The mask keeps just the write bit for others, so the check says nothing about the remaining
    // permissions.
    EXPECT_EQ(fsys::status(cloneFolder() / "Clone.app").permissions() & fsys::perms::others_write, fsys::perms::none);
}

// Signing comes before the manifest, so that case leaves nothing. Verification overlaps the
// writing of the manifest, so its case blocks only once the manifest exists; without that
// condition either outcome could follow. The last two cases lie after the manifest and are
// finished.
INSTANTIATE_TEST_SUITE_P(
    Stages, KilledCreationTest,
    ::testing::Values(KilledCreationCase{"signing", tool::codesign, "*--force*", "codesign", false},
                      KilledCreationCase{"verifying", tool::codesign, "*--verify*--deep*Clone.app", "codesign", true,
                                         manifestBesideTheBundle.c_str()},
                      KilledCreationCase{"ownership", tool::chown, "*", "/bin/chown", true},
                      KilledCreationCase{"registering", tool::launchctl, "*lsregister*", "launchctl", true}),
    [](const auto& info) { return std::string(info.param.stage); });

}  // namespace
}  // namespace velmar::helper

int main(int argc, char** argv) {
    // Has to be set before the application object is made, which picks its platform then. With
    // "offscreen" the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Stands for the whole run, as the tests use Qt's image classes. It takes Qt's own options out
    // of argv before GoogleTest reads the rest.
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
