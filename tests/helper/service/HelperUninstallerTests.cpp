/*
 * Checks the removal of an installed helper inside a temporary folder that stands in for the
 * system root. The fixture writes small files at the resolved paths, each removal test runs an
 * uninstaller over them, and remaining() or a directory walk shows what is still on disk. A second
 * fixture adds the platform's own items and puts a counter in place of the service manager reload.
 * A remover that refuses one path makes a run fail midway, and what is left then reveals the order
 * of the steps.
 */
#include <gtest/gtest.h>

#include <set>

#include "helper/service/HelperUninstaller.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

namespace fs = std::filesystem;
using protocol::HelperErrorCode;

// Refuses to remove one path, as a busy or protected file system would.
class RefusingRemover final : public InstalledItemRemoving {
public:
    explicit RefusingRemover(fs::path refused) : refused_(std::move(refused)) {}
    bool exists(const fs::path& path) const override { return real_.exists(path); }
    Status remove(const fs::path& path) const override {
        // The match is by exact path, so the other items stay removable. The text given here is
        // what the failed uninstall reports as its detail.
        if (path == refused_) return failure("Operation not permitted", EPERM);
        return real_.remove(path);
    }

private:
    fs::path refused_;
    FileSystemItemRemover real_;
};

class HelperUninstallerTest : public ::testing::Test {
protected:
    // Declaration order matters: members are initialised from top to bottom, system needs
    // folder.path(), and paths needs system.
    testing::TemporaryFolder folder;
    SystemPaths system{folder.path()};
    protocol::InstalledHelperPaths paths = protocol::InstalledHelperPaths::resolvedBy(system);

    void installFile(const fs::path& path) { testing::writeTextFile(path, "x"); }
    void installBundle() {
        // The bundle is a directory with nested files, so removing it takes a recursive delete; a
        // single file at this path would not exercise that.
        testing::writeTextFile(paths.gatekeeperResourceBundle / "Contents/Info.plist", "<plist/>");
        testing::writeTextFile(paths.gatekeeperResourceBundle / "Contents/Resources/en.lproj/Localizable.strings", "x");
    }
    void installEverything() {
        installFile(paths.launchDaemon);
        installFile(paths.helperExecutable);
        installFile(paths.legacyHelperExecutable);
        installFile(paths.gatekeeperExecutable);
        installFile(paths.legacyGatekeeperExecutable);
        installBundle();
    }
    std::set<fs::path> remaining() const {
        std::set<fs::path> left;
        for (const auto& path : {paths.launchDaemon, paths.helperExecutable, paths.legacyHelperExecutable, paths.gatekeeperExecutable,
                                 paths.legacyGatekeeperExecutable, paths.gatekeeperResourceBundle}) {
            // symlink_status looks at the link itself, so a dangling link still counts as left
            // over. A plain exists(path) would follow it and report that nothing is there.
            if (fs::exists(fs::symlink_status(path))) left.insert(path);
        }
        return left;
    }
};

// The expected paths are spelled out because the other tests install and remove through the same
// paths object and would still pass if a folder changed.
TEST_F(HelperUninstallerTest, StandardPathsAreInDebiansFoldersBelowTheSystemRoot) {
    EXPECT_EQ(paths.helperExecutable, folder.path() / "usr/libexec/velmar/VelmarHelper");
    EXPECT_EQ(paths.legacyHelperExecutable, folder.path() / "usr/libexec/velmar/com.ostry.velma.helper");
    EXPECT_EQ(paths.launchDaemon, folder.path() / "usr/share/velmar/LaunchDaemons/com.ostry.velma.helper.plist");
    EXPECT_EQ(paths.gatekeeperResourceBundle, folder.path() / "usr/lib/velmar/Components/VelmarGatekeeper.bundle");
}

TEST_F(HelperUninstallerTest, CompleteInstallationIsRemovedEntirely) {
    installEverything();
    auto result = HelperUninstaller(paths).uninstall();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (HelperUninstaller::Result{true, true}));
    EXPECT_TRUE(remaining().empty());
}

// The second flag of the result covers the legacy executable as well as the current one: with just
// the legacy file on disk it is true, while the first flag stays false.
TEST_F(HelperUninstallerTest, LegacyExecutableAloneCountsAsTheExecutable) {
    installFile(paths.legacyHelperExecutable);
    auto result = HelperUninstaller(paths).uninstall();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (HelperUninstaller::Result{false, true}));
}

TEST_F(HelperUninstallerTest, NothingInstalledIsNotAnError) {
    auto result = HelperUninstaller(paths).uninstall();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (HelperUninstaller::Result{false, false}));
}

TEST_F(HelperUninstallerTest, LinksCountByTheirTargetAndOnlyTheLinkGoes) {
    // Both links lead away from the installed paths, one to a directory that exists and one to a
    // file that does not. A removal that followed the first link would take elsewhere/keep with
    // it.
    fs::path outside = folder.path() / "elsewhere";
    installFile(outside / "keep");
    fs::create_directories(paths.gatekeeperResourceBundle.parent_path());
    fs::create_directory_symlink(outside, paths.gatekeeperResourceBundle);
    fs::create_directories(paths.helperExecutable.parent_path());
    fs::create_symlink(folder.path() / "missing", paths.helperExecutable);

    auto result = HelperUninstaller(paths).uninstall();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->removedExecutable);  // a dangling link counts as nothing there
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths.gatekeeperResourceBundle)));
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

TEST_F(HelperUninstallerTest, AFailedStepStopsTheSequenceAndNamesTheItem) {
    installEverything();
    auto remover = std::make_shared<RefusingRemover>(paths.gatekeeperExecutable);
    auto result = HelperUninstaller(paths, remover).uninstall();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, HelperErrorCode::uninstallFailed);
    EXPECT_EQ(result.error().message, "无法移除 分身启动门卫。");
    EXPECT_EQ(result.error().detail, "Operation not permitted");
    EXPECT_FALSE(result.error().diagnostic);
    // Six items were installed and five are left. The job description went before the refusal, and
    // the others, the helper executables among them, had not been reached, so they come after the
    // gatekeeper executable in the sequence.
    EXPECT_EQ(remaining(), (std::set<fs::path>{paths.helperExecutable, paths.legacyHelperExecutable, paths.gatekeeperExecutable,
                                               paths.legacyGatekeeperExecutable, paths.gatekeeperResourceBundle}));
}

// The platform's own items go too: the unit and its enabling link right after the job
// description, the rest last, then the folders of ours that are left empty.
class PlatformInstallationTest : public HelperUninstallerTest {
protected:
    PlatformInstallation platform = PlatformInstallation::resolvedBy(system);
    int reloads = 0;

    HelperUninstaller uninstaller(std::shared_ptr<const InstalledItemRemoving> remover =
                                      std::make_shared<FileSystemItemRemover>()) {
        // The counter has to be set before platform is handed over in the next statement. It
        // captures this, so the uninstaller must not run after the fixture is gone.
        platform.reloadServiceManager = [this] { ++reloads; };
        return HelperUninstaller(paths, std::move(remover), platform);
    }
    void installPlatform() {
        // The item labelled 系统工具 is a folder, so a launchctl file is written inside it; the other
        // items are written as files at their own path.
        for (const auto* items : {&platform.jobItems, &platform.componentItems})
            for (const auto& item : *items) installFile(item.label == "系统工具" ? item.path / "launchctl" : item.path);
    }
};

// Every file of the component and every folder it alone used goes; the application beside
// it, the daemon's state and a file of the administrator's stay.
TEST_F(PlatformInstallationTest, EveryItemAndEveryEmptiedFolderOfOursGoes) {
    installEverything();
    installPlatform();
    const fs::path kept[] = {system.resolve("/Applications/Velmar.app/Contents/MacOS/Velmar"),
                             system.resolve("/Library/Application Support/Velmar/Staging/u1000/x"),
                             system.toolOverridesFile()};
    for (const auto& path : kept) testing::writeTextFile(path, "x");

    auto result = uninstaller().uninstall();
    ASSERT_TRUE(result) << result.error().displayText();
    EXPECT_EQ(*result, (HelperUninstaller::Result{true, true}));
    EXPECT_TRUE(remaining().empty());
    // Directories are skipped, so the comparison with kept concerns files; the emptied folders are
    // checked by name further down.
    std::set<fs::path> left;
    for (const auto& entry : fs::recursive_directory_iterator(folder.path()))
        if (!entry.is_directory()) left.insert(entry.path());
    EXPECT_EQ(left, std::set<fs::path>(std::begin(kept), std::end(kept)));
    for (const auto* gone : {"usr/share/velmar", "usr/lib/velmar/Components", "usr/libexec/velmar"})
        EXPECT_FALSE(fs::exists(folder.path() / gone)) << gone;
    // One reload serves the whole run, although the unit and its enabling link are removed as
    // separate items.
    EXPECT_EQ(reloads, 1);
}

TEST_F(PlatformInstallationTest, WithoutAUnitTheServiceManagerIsLeftAlone) {
    // The executable gives the run something to remove, so the zero below comes from the absent
    // unit and not from an idle run.
    installFile(paths.helperExecutable);
    ASSERT_TRUE(uninstaller().uninstall());
    EXPECT_EQ(reloads, 0);
}

TEST_F(PlatformInstallationTest, AnItemThatStaysStopsTheRestButTheUnitIsForgotten) {
    installEverything();
    installPlatform();
    // The test relies on the order of componentItems: index 1 must be the tools folder and index 2
    // the trust anchor.
    const auto tools = platform.componentItems[1].path;
    auto result = uninstaller(std::make_shared<RefusingRemover>(tools)).uninstall();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "无法移除 系统工具。");
    EXPECT_TRUE(remaining().empty());
    EXPECT_TRUE(fs::exists(tools));
    EXPECT_TRUE(fs::exists(platform.componentItems[2].path)) << "the trust anchor comes after the tools";
    // The reload has already happened when the tools step fails. If it waited for the end of a
    // successful run, the count here would be 0.
    EXPECT_EQ(reloads, 1);
}

}  // namespace
}  // namespace velmar::helper
