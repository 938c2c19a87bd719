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
        if (path == refused_) return failure("Operation not permitted", EPERM);
        return real_.remove(path);
    }

private:
    fs::path refused_;
    FileSystemItemRemover real_;
};

class HelperUninstallerTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    SystemPaths system{folder.path()};
    protocol::InstalledHelperPaths paths = protocol::InstalledHelperPaths::resolvedBy(system);

    void installFile(const fs::path& path) { testing::writeTextFile(path, "x"); }
    void installBundle() {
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
            if (fs::exists(fs::symlink_status(path))) left.insert(path);
        }
        return left;
    }
};

TEST_F(HelperUninstallerTest, StandardPathsAreBelowTheSystemRoot) {
    EXPECT_EQ(paths.helperExecutable, folder.path() / "Library/PrivilegedHelperTools/VelmarHelper");
    EXPECT_EQ(paths.launchDaemon, folder.path() / "Library/LaunchDaemons/com.ostry.velma.helper.plist");
    EXPECT_EQ(paths.gatekeeperResourceBundle,
              folder.path() / "Library/Application Support/Velmar/Components/VelmarGatekeeper.bundle");
}

TEST_F(HelperUninstallerTest, CompleteInstallationIsRemovedEntirely) {
    installEverything();
    auto result = HelperUninstaller(paths).uninstall();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (HelperUninstaller::Result{true, true}));
    EXPECT_TRUE(remaining().empty());
}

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
    EXPECT_EQ(remaining(), (std::set<fs::path>{paths.helperExecutable, paths.legacyHelperExecutable, paths.gatekeeperExecutable,
                                               paths.legacyGatekeeperExecutable, paths.gatekeeperResourceBundle}));
}

}  // namespace
}  // namespace velmar::helper
