/*
 * Builds complete helper installations in temporary folders, damages them in one way at a time or
 * in two ways at once, and checks which error is reported. The same damage table drives two tests:
 * one asks a fresh verifier, the other asks a single watched check before the damage, after it and
 * after the repair. The error depends on the order of the checks, as the first failing component
 * decides. The last test moves and links a parent folder, to show that the watched check answers
 * for the paths and not for folders it saw earlier.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "helper/protocol/InstallationIntegrity.h"
#include "helper/protocol/WatchedInstallationCheck.h"
#include "tests/support/TestSupport.h"

namespace velmar::protocol {
namespace {

namespace fs = std::filesystem;
using enum HelperInstallationIntegrityError;

// A complete installation below a temporary system root.
class InstalledTree {
public:
    // Writes what the verifier needs and nothing more, so that removing a single item is enough to
    // make it fail. The legacy files are left out on purpose of the complete state, which must
    // pass without them.
    InstalledTree() : paths_(InstalledHelperPaths::resolvedBy(root_.systemPaths())) {
        testing::writeTextFile(paths_.helperExecutable, "#!/bin/sh\n", 0755);
        testing::writeTextFile(paths_.launchDaemon, "<plist/>");
        testing::writeTextFile(paths_.gatekeeperExecutable, "#!/bin/sh\n", 0755);
        testing::writeTextFile(bundleFile("Contents/Info.plist"), "<plist/>");
        testing::writeTextFile(bundleFile("Contents/Resources/en.lproj/Localizable.strings"), "\"a\" = \"b\";");
        testing::writeTextFile(bundleFile("Contents/Resources/zh-Hans.lproj/Localizable.strings"), "\"a\" = \"乙\";");
    }

    const InstalledHelperPaths& paths() const { return paths_; }
    const fs::path& root() const { return root_.path(); }
    // The relative path must not begin with a slash, because operator/ would then drop the
    // bundle's path and return the other one alone.
    fs::path bundleFile(const std::string& relative) const { return paths_.gatekeeperResourceBundle / relative; }

    // Puts a folder where a file was, or the reverse.
    static void replaceWithFolder(const fs::path& path) {
        // The file has to go first, since create_directories fails where something other than a
        // folder has the name. remove_all accepts a path that does not exist.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    static void replaceWithFile(const fs::path& path) {
        // remove_all and not remove, as the folder being replaced may have contents.
        fs::remove_all(path);
        testing::writeTextFile(path, "x");
    }

    // Makes a new verifier for each call, so no earlier result can influence this one.
    Expected<void, HelperInstallationIntegrityError> verify() const {
        return HelperInstallationIntegrityVerifier::forInstalledPaths(paths_).verify();
    }
    // The caller has to hold on to the returned check and ask it again, since what it keeps
    // between calls is what the tests examine.
    WatchedInstallationCheck watched() const {
        return WatchedInstallationCheck(HelperInstallationIntegrityVerifier::forInstalledPaths(paths_));
    }

private:
    // Must stay declared before paths_: members are initialized in declaration order, and paths_
    // is computed from this root.
    testing::TemporaryRoot root_;
    InstalledHelperPaths paths_;
};

// The fixed logical paths lie in Debian's folders, below whatever root.
TEST(InstalledPaths, AreTheFixedSystemPathsInDebiansFoldersBelowTheRoot) {
    const InstalledHelperPaths production = InstalledHelperPaths::resolvedBy(SystemPaths("/"));
    EXPECT_EQ(production.helperExecutable, "/usr/libexec/velmar/VelmarHelper");
    EXPECT_EQ(production.launchDaemon, "/usr/share/velmar/LaunchDaemons/com.ostry.velma.helper.plist");
    EXPECT_EQ(production.gatekeeperExecutable, "/usr/lib/velmar/Components/VelmarGatekeeper");
    EXPECT_EQ(production.gatekeeperResourceBundle, "/usr/lib/velmar/Components/VelmarGatekeeper.bundle");
    EXPECT_EQ(production.legacyHelperExecutable, "/usr/libexec/velmar/com.ostry.velma.helper");
    EXPECT_EQ(production.legacyGatekeeperExecutable, "/usr/lib/velmar/Components/VelmarCloneGatekeeper");
    // Another root is simply put in front of the same path, which is what lets the tests use a
    // temporary folder in place of the real system.
    EXPECT_EQ(InstalledHelperPaths::resolvedBy(SystemPaths("/var/lib/r")).launchDaemon,
              "/var/lib/r/usr/share/velmar/LaunchDaemons/com.ostry.velma.helper.plist");
}

// The first pass has no legacy files; the second has a plain text file and a folder in their
// places. Neither their absence nor their kind matters.
TEST(InstallationIntegrity, CompleteInstallationPassesWhateverTheLegacyFiles) {
    InstalledTree tree;
    EXPECT_TRUE(tree.verify().hasValue());
    testing::writeTextFile(tree.paths().legacyHelperExecutable, "old");
    InstalledTree::replaceWithFolder(tree.paths().legacyGatekeeperExecutable);
    EXPECT_TRUE(tree.verify().hasValue());
}

struct DamageCase {
    std::string name;
    // Takes the tree as const because the damage is done on disk only; the paths it reads stay the
    // same.
    std::function<void(const InstalledTree&)> damage;
    HelperInstallationIntegrityError expected;
};

class DamagedInstallation : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedInstallation, ReportsTheFirstFailingComponent) {
    InstalledTree tree;
    GetParam().damage(tree);
    auto result = tree.verify();
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error(), GetParam().expected);
}

// The cases with two faults fix the order. With launch daemon and launcher both gone the answer is
// incompleteInstallation, and with launcher and bundle both gone it is gatekeeperMissing, so the
// order is daemon, launcher, bundle. Helper and launch daemon share one error, so their order
// cannot be seen from here.
INSTANTIATE_TEST_SUITE_P(
    Protocol, DamagedInstallation,
    ::testing::Values(
        DamageCase{"HelperMissing", [](const auto& t) { fs::remove(t.paths().helperExecutable); },
                   incompleteInstallation},
        DamageCase{"HelperIsAFolder", [](const auto& t) { InstalledTree::replaceWithFolder(t.paths().helperExecutable); },
                   incompleteInstallation},
        DamageCase{"LaunchDaemonMissingBeforeLauncher",
                   [](const auto& t) {
                       fs::remove(t.paths().launchDaemon);
                       fs::remove(t.paths().gatekeeperExecutable);
                   },
                   incompleteInstallation},
        DamageCase{"LauncherMissing", [](const auto& t) { fs::remove(t.paths().gatekeeperExecutable); },
                   gatekeeperMissing},
        DamageCase{"LauncherIsALinkToAValidExecutable",
                   [](const auto& t) {
                       fs::remove(t.paths().gatekeeperExecutable);
                       // The target is a valid executable that passes as the helper, so it is the
                       // link itself that is refused.
                       fs::create_symlink(t.paths().helperExecutable, t.paths().gatekeeperExecutable);
                   },
                   gatekeeperMissing},
        DamageCase{"LauncherMissingBeforeResources",
                   [](const auto& t) {
                       fs::remove(t.paths().gatekeeperExecutable);
                       fs::remove_all(t.paths().gatekeeperResourceBundle);
                   },
                   gatekeeperMissing},
        DamageCase{"BundleMissing", [](const auto& t) { fs::remove_all(t.paths().gatekeeperResourceBundle); },
                   resourceBundleMissing},
        DamageCase{"BundleIsAFile",
                   [](const auto& t) { InstalledTree::replaceWithFile(t.paths().gatekeeperResourceBundle); },
                   resourceBundleMissing},
        DamageCase{"BundleIsALinkToAFolder",
                   [](const auto& t) {
                       // The bundle is moved beside its old place and linked back, so each file in
                       // it can still be reached by its old path. The result must be an error all
                       // the same, because the bundle itself may not be a link.
                       fs::rename(t.paths().gatekeeperResourceBundle, t.paths().gatekeeperResourceBundle.string() + "2");
                       fs::create_directory_symlink(t.paths().gatekeeperResourceBundle.string() + "2",
                                                    t.paths().gatekeeperResourceBundle);
                   },
                   resourceBundleMissing},
        DamageCase{"InfoPlistMissing", [](const auto& t) { fs::remove(t.bundleFile("Contents/Info.plist")); },
                   resourceBundleMissing},
        DamageCase{"EnglishStringsMissing",
                   [](const auto& t) { fs::remove(t.bundleFile("Contents/Resources/en.lproj/Localizable.strings")); },
                   resourceBundleMissing},
        DamageCase{"ChineseStringsMissing",
                   [](const auto& t) {
                       fs::remove(t.bundleFile("Contents/Resources/zh-Hans.lproj/Localizable.strings"));
                   },
                   resourceBundleMissing},
        DamageCase{"ChineseStringsIsAFolder",
                   [](const auto& t) {
                       InstalledTree::replaceWithFolder(
                           t.bundleFile("Contents/Resources/zh-Hans.lproj/Localizable.strings"));
                   },
                   resourceBundleMissing}),
    [](const auto& info) { return info.param.name; });

// The kept result of a complete installation is not given once the damage is done, nor the
// damage's result once it is mended.
TEST_P(DamagedInstallation, IsSeenByTheWatchedCheckAndSoIsTheRepair) {
    InstalledTree tree;
    auto check = tree.watched();
    ASSERT_TRUE(check.verify().hasValue());
    // Asked a second time with nothing changed, so that a kept result has the chance to be used
    // before the damage is done.
    ASSERT_TRUE(check.verify().hasValue());
    GetParam().damage(tree);
    auto result = check.verify();
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error(), GetParam().expected);
    // A failure must also hold when asked again, and must not fall back to the earlier success.
    EXPECT_FALSE(check.verify().hasValue());

    // A second, undamaged tree serves as the source of the repair. Only the contents of the first
    // root are cleared, since the check still looks at paths below that same root.
    InstalledTree complete;
    for (const auto& entry : fs::directory_iterator(tree.root())) fs::remove_all(entry.path());
    // Links are copied as links and not as what they point to, so the copy has the same structure
    // as its source.
    fs::copy(complete.root(), tree.root(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    EXPECT_TRUE(check.verify().hasValue());
}

// Folders on the way moved, replaced by a link, or reached through a link: the check
// answers for what the paths name now.
TEST(WatchedInstallationCheck, FollowsFoldersOnTheWay) {
    InstalledTree tree;
    auto check = tree.watched();
    // Not the parent of any checked item: its own entries are not what the check looks at.
    const fs::path velmar = tree.paths().gatekeeperExecutable.parent_path().parent_path();
    const fs::path moved = velmar.string() + ".moved";
    ASSERT_TRUE(check.verify().hasValue());
    fs::rename(velmar, moved);
    // The helper and launch daemon lie under /usr/libexec and /usr/share and are not moved, so the
    // launcher is the first component found missing.
    EXPECT_EQ(check.verify().error(), gatekeeperMissing);
    fs::create_directory_symlink(moved, velmar);
    EXPECT_TRUE(check.verify().hasValue());  // a link on the way is followed, as for any path
    // Changed through the real folder and not through the linked path, so the check has to notice
    // a change behind the link.
    fs::remove(moved / "Components/VelmarGatekeeper");
    EXPECT_EQ(check.verify().error(), gatekeeperMissing);
    testing::writeTextFile(moved / "Components/VelmarGatekeeper", "#!/bin/sh\n", 0755);
    EXPECT_TRUE(check.verify().hasValue());
}

}  // namespace
}  // namespace velmar::protocol
