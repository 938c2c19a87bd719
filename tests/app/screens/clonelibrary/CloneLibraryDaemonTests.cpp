// The clone library page driven with QTest by a signed program run as the test account,
// against the real daemon over its real socket: deleting from a card through the
// confirmation, launching a clone and deleting it while it runs, restoring a clone whose
// bundle went, and renaming and changing the icon through the edit sheet.
#include <gtest/gtest.h>

#include <QImage>
#include <set>

#include "app/model/PersistedState.h"
#include "tests/helper/cloneengine/CloneOperationOverSocket.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using namespace protocol;

// Each test arranges a clone and the saved store state on disk, starts the daemon, and runs a
// separate driver program as the test account. The driver works the page and prints what it did as
// lines of text. A test checks those lines, then the state file and the clone's folder, so the
// result is judged outside the driver as well. arrange() must come before drive(), since it writes
// the state the driver opens and starts the daemon it talks to.
class CloneLibraryWithDaemon : public helper::testing::ExistingCloneOverSocketTest {
protected:
    void SetUp() override {
        ExistingCloneOverSocketTest::SetUp();
        // The lines below dereference the account, so without one the set-up stops here.
        if (!user) return;
        driver = velmar::testing::installSignedApp(paths, "VelmarCloneLibrary", VELMAR_CLONE_LIBRARY_DRIVER,
                                                   {"com.ostry.velmakit"});
        velmar::testing::signInstalledDaemon(paths);
        // This process makes the folder and then hands it to the account, because the driver runs
        // as that account and saves its state there.
        fs::create_directories(storeFolder);
        ASSERT_EQ(::chown(storeFolder.c_str(), user->uid, user->gid), 0);
    }

    void TearDown() override {
        // A clone arranged to stay running would outlive a test that failed before stopping it, so
        // its processes are ended before the base takes the rest down.
        if (daemon) helper::testing::killProcessesRunningFrom(applicationPath().string());
        ExistingCloneOverSocketTest::TearDown();
    }

    enum class Arrangement {
        ready,
        staysRunning,  // ready, its program runs until it is stopped
        missing,       // its bundle gone, the record unavailable
    };

    // The clone as `arrangement` says, recorded in the store's state.
    void arrange(Arrangement arrangement = Arrangement::ready) {
        const bool missing = arrangement == Arrangement::missing;
        auto info = helper::testing::readDictionary(source / "Contents/Info.plist");
        // The same version goes into the source's Info.plist, the application record and the
        // clone's record, so the saved state agrees with what is on disk.
        info["CFBundleShortVersionString"] = plist::Value("1.2.9");
        helper::testing::writeInfoPlist(source / "Contents/Info.plist", info);
        // The program is swapped in the source before createClone(), so the clone is made with it.
        // The mode is set afterwards, as it is written to the clone's folder.
        if (arrangement == Arrangement::staysRunning)
            fs::copy_file(VELMAR_LAUNCH_RECORDER, source / "Contents/MacOS/Sample", fs::copy_options::overwrite_existing);
        createClone();
        if (arrangement == Arrangement::staysRunning) helper::testing::setPayloadMode(cloneFolder(), "wait");
        // The bundle alone goes; the clone's folder around it stays for the restore to work with.
        if (missing) fs::remove_all(cloneFolder() / "Clone.app");
        PersistedApplicationRecord sample{Uuid::random(), "Sample", helper::testing::sourceIdentifier, "1.2.9",
                                          ApplicationLocator::securityScopedBookmark(bytesOf(source.string()))};
        PersistedCloneRecord clone;
        clone.id = cloneID;
        clone.shortID = shortIDFor(cloneID);
        clone.bundleIdentifier = cloneBundleIdentifier();
        clone.sourceApplicationID = sample.id;
        clone.sourceApplicationBundleIdentifier = sample.bundleIdentifier;
        clone.sourceApplicationName = "Sample";
        clone.version = "1.2.9";
        clone.name = "Work";
        clone.installationState = missing ? CloneInstallationState::unavailable : CloneInstallationState::ready;
        clone.applicationPath = applicationPath().string();
        PersistedStateV5 state;
        state.didCompleteInitialDiscovery = true;
        state.applications = {sample};
        state.clones = {clone};
        // One workspace with one entry, pointing at the clone by its id. The delete tests expect
        // the workspace to remain and the entry to be gone.
        state.workspaces = {{Uuid::random(), "Work", WorkspaceAccent::indigo,
                             {{Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}}}}};
        velmar::testing::writeTextFile(stateFile(), *state.prettyText(), 0644);
        // The file was written by this process, so it too is handed to the account the driver runs
        // as.
        ASSERT_EQ(::chown(stateFile().c_str(), user->uid, user->gid), 0);
        // Started last, when the clone and the state file are as the test wants them.
        startDaemon();
    }

    // Runs the driver to its end as the account, with the test's root passed in the environment. A
    // non-zero status is recorded as a failure together with the output, but the lines are still
    // returned, so the caller's own checks report too.
    std::vector<std::string> drive(std::vector<std::string> arguments) {
        std::vector<std::string> command{"/usr/sbin/runuser", "-u", user->name, "--", driver.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto result = velmar::testing::runCommand(command, {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
        EXPECT_EQ(result.status, 0) << result.standardOutput << result.standardError;
        return velmar::testing::outputLines(result);
    }
    // Matches whole lines: "ok" inside a longer line does not count.
    static bool has(const std::vector<std::string>& lines, const std::string& line) {
        return std::ranges::find(lines, line) != lines.end();
    }

    static std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
        return std::size_t(std::ranges::count(lines, line));
    }

    // The clone's bundle as the daemon and the clone's processes see it.
    fs::path applicationPath() const { return clonesFolder() / cloneFolder().filename() / "Clone.app"; }
    fs::path stateFile() const { return storeFolder / "state-v1.json"; }
    PersistedStateV5 state() const {
        return PersistedStateV5::fromJson(json::parse(velmar::testing::readTextFile(stateFile())).value());
    }
    // The clone's icon files as they are now.
    std::map<std::string, std::string> iconFiles() const {
        // Maps file names to contents, so comparing two maps notices a rewritten file as well as a
        // renamed one. With no Resources folder, as when the bundle is gone, the map is empty.
        std::map<std::string, std::string> files;
        auto resources = cloneFolder() / "Clone.app/Contents/Resources";
        if (!fs::exists(resources)) return files;
        for (const auto& entry : fs::directory_iterator(resources))
            if (entry.path().extension() == ".icns") files[entry.path().filename()] = velmar::testing::readTextFile(entry.path());
        return files;
    }

    fs::path driver;
    // Built from the base's root, which exists by then because base members are constructed before
    // these.
    fs::path storeFolder = root.path() / "store";
};

TEST_F(CloneLibraryWithDaemon, DeletingFromTheCardListsTheFamiliesThenRemovesThemTheRecordAndItsEntries) {
    arrange();
    // The clone's data in the account's Library, which the confirmation lists by family.
    const auto library = lastingHome / "Library";
    const std::vector<fs::path> data{library / "Preferences" / (cloneBundleIdentifier() + ".plist"),
                                     library / "Caches" / cloneBundleIdentifier() / "cache.db"};
    for (const auto& file : data) {
        velmar::testing::writeTextFile(file, std::string(3000, 'x'));
        // Walks up from the file and gives the account every level below its home. For the cache
        // file that is cache.db, its folder, Caches and Library; the walk stops at the home
        // itself. lchown changes a link rather than what it points to.
        for (auto path = file; path != lastingHome; path = path.parent_path())
            ASSERT_EQ(::lchown(path.c_str(), user->uid, user->gid), 0);
    }
    auto lines = drive({"delete", storeFolder.string()});
    EXPECT_TRUE(has(lines, "ok")) << lines.back();
    // The space after the key keeps a longer key with the same beginning from matching, and a line
    // ending in "?" does not count as listed.
    auto listed = [&](const std::string& key) {
        return std::ranges::any_of(lines, [&](const auto& line) {
            return line.starts_with("item " + key + " ") && !line.ends_with("?");
        });
    };
    EXPECT_TRUE(listed("clone_deletion.item.managed_clone"));
    EXPECT_TRUE(listed("application_uninstall.item.preference"));
    EXPECT_TRUE(listed("application_uninstall.item.cache"));
    EXPECT_FALSE(fs::exists(cloneFolder()));
    for (const auto& file : data) EXPECT_FALSE(fs::exists(file)) << file;
    auto saved = state();
    EXPECT_TRUE(saved.clones.empty());
    // at(0) needs the workspace to be there still: deleting the clone empties it but does not
    // remove it.
    EXPECT_TRUE(saved.workspaces.at(0).entries.empty());
}

TEST_F(CloneLibraryWithDaemon, ACloneLaunchedFromItsCardRunsThenTheAlertQuitsAndDeletesIt) {
    arrange(Arrangement::staysRunning);
    auto lines = drive({"launch-delete", storeFolder.string()});
    // An exact count, so a launch sent twice fails as surely as one not sent.
    EXPECT_EQ(count(lines, "request launchClone"), 1u);
    // Running: the card says so, as the clone's entries do, and offers the launch again (which
    // brings it forward).
    EXPECT_TRUE(has(lines, "card Running launch-enabled"));
    // The first Delete is refused while it runs; the alert's quit and delete stops it first.
    EXPECT_TRUE(has(lines, "alert clone-running"));
    // One request for the whole run: the refused first Delete must not have sent a terminate of
    // its own.
    EXPECT_EQ(count(lines, "request terminateClone"), 1u);
    EXPECT_TRUE(has(lines, "ok")) << lines.back();
    // Removed files do not prove that the program stopped, since a process can outlive its deleted
    // executable, so the processes are looked up too.
    EXPECT_TRUE(helper::testing::processesRunningFrom(applicationPath().string()).empty());
    EXPECT_FALSE(fs::exists(cloneFolder()));
    auto saved = state();
    EXPECT_TRUE(saved.clones.empty());
    EXPECT_TRUE(saved.workspaces.at(0).entries.empty());
}

TEST_F(CloneLibraryWithDaemon, ADoubleClickedRestoreSendsOneRequestAndBringsTheBundleBack) {
    arrange(Arrangement::missing);
    auto lines = drive({"restore", storeFolder.string()});
    EXPECT_TRUE(has(lines, "ok")) << lines.back();
    // Both clicks of the double click reach the card, but a single request may go out.
    EXPECT_EQ(count(lines, "request restoreClone"), 1u);
    EXPECT_TRUE(has(lines, "card Ready launch-enabled"));
    auto clone = state().clones.at(0);
    EXPECT_EQ(clone.installationState, CloneInstallationState::ready);
    // The saved record must be settled as well: ready, with no restoration left pending.
    EXPECT_FALSE(clone.pendingRestoration);
    expectOneValidClone();
}

TEST_F(CloneLibraryWithDaemon, ARenameThroughTheEditSheetReachesTheCardAndTheClone) {
    arrange();
    auto lines = drive({"rename", storeFolder.string(), "Personal"});
    EXPECT_TRUE(has(lines, "card Personal"));
    EXPECT_TRUE(has(lines, "ok")) << lines.back();
    // The name is checked in three places: on the card as the driver printed it, in the store's
    // saved state, and in the clone's own manifest.
    EXPECT_EQ(state().clones.at(0).name, "Personal");
    EXPECT_EQ(manifest().displayName, "Personal");
    expectOneValidClone();
}

TEST_F(CloneLibraryWithDaemon, APictureAndThenABadgeThroughTheIconEditorChangeTheClonesIcon) {
    arrange();
    auto picture = storeFolder / "picture.png";
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(QColor(30, 140, 220));
    ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
    ASSERT_EQ(::chown(picture.c_str(), user->uid, user->gid), 0);
    // Taken before the driver runs, as the icon files are changed in place under the same clone.
    auto before = iconFiles();
    auto lines = drive({"icon", storeFolder.string(), picture.string()});
    EXPECT_TRUE(has(lines, "saved custom"));
    EXPECT_TRUE(has(lines, "saved badge"));
    EXPECT_TRUE(has(lines, "ok")) << lines.back();
    auto after = iconFiles();
    // An empty map would also differ from the earlier one, so the icon files must first be shown
    // to exist.
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);
    auto clone = state().clones.at(0);
    // The picture was saved first and the badge second, so the state must end in badge mode with
    // the chosen symbol.
    EXPECT_EQ(clone.iconMode, CloneIconMode::badge);
    ASSERT_TRUE(clone.badge);
    EXPECT_EQ(clone.badge->content, CloneBadgeContent::symbol("star.fill"));
    expectOneValidClone();
}

}  // namespace
}  // namespace velmar::app
