// The check of the installed daemon on temporary system roots, each damaged in one way, and
// the installer package filling a root that passes it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "app/helperclient/HelperInstallationVerifier.h"
#include "helper/protocol/InstallationLayout.h"
#include "tests/support/CodeSigningSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using velmar::testing::CommandResult;
using velmar::testing::runCommand;

constexpr uid_t someUser = 4242;

void require(const CommandResult& result) {
    ASSERT_EQ(result.status, 0) << result.standardError << result.standardOutput;
}

// A complete installation below a temporary root: small programs signed with the build's
// identity in place of the daemon and the launcher, the job description, the launcher's
// resources and the build's trust anchor.
class InstalledRoot {
public:
    InstalledRoot() {
        for (const auto& [program, identifier] :
             {std::pair{installed.helperExecutable, helperSigningIdentifier},
              std::pair{installed.gatekeeperExecutable, gatekeeperSigningIdentifier}}) {
            fs::create_directories(program.parent_path());
            fs::copy_file("/bin/true", program);
            sign(program, identifier, velmar::testing::buildSigningLeaf());
        }
        velmar::testing::writeTextFile(installed.launchDaemon, "<plist version=\"1.0\"><dict/></plist>\n");
        const fs::path bundle = installed.gatekeeperResourceBundle / "Contents";
        velmar::testing::writeTextFile(bundle / "Info.plist", "<plist version=\"1.0\"><dict/></plist>\n");
        for (const char* language : {"en", "zh-Hans"})
            velmar::testing::writeTextFile(bundle / "Resources" / (std::string(language) + ".lproj/Localizable.strings"),
                                           "\"a\" = \"b\";\n");
        velmar::testing::installTrustAnchor(paths, velmar::testing::buildSigningAuthority().certificate);
    }

    HelperInstallationVerifier verifier() const { return HelperInstallationVerifier::forSystem(paths); }

    // Signs a file with a certificate (none: ad hoc) under an identifier.
    void sign(const fs::path& file, const std::string& identifier,
              const std::optional<velmar::testing::CertificateFiles>& identity) const {
        std::vector<std::string> command{(velmar::testing::buildToolsFolder() / "codesign").string(), "--force",
                                         "--sign"};
        if (identity) {
            command.insert(command.end(), {identity->certificate.string(), "--key", identity->key.string()});
        } else {
            command.push_back("-");
        }
        command.insert(command.end(), {"--identifier", identifier, file.string()});
        require(runCommand(command));
    }

    // A copy of the file's bytes in its place, without the attributes that hold its signature.
    static void dropSignature(const fs::path& file) {
        const fs::path copy = file.string() + ".copy";
        velmar::testing::writeTextFile(copy, velmar::testing::readTextFile(file), 0755);
        fs::rename(copy, file);
    }

    // A certificate of another team, issued by the trusted build authority.
    velmar::testing::CertificateFiles otherTeam() const {
        return velmar::testing::makeSigningLeaf(velmar::testing::buildSigningAuthority(), folder.path(),
                                                "Other Team", "ZZ9ZZ9ZZ99");
    }

    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    protocol::InstalledHelperPaths installed = protocol::InstalledHelperPaths::resolvedBy(paths);
    velmar::testing::TemporaryFolder folder;
};

TEST(InstallationCheck, ACompleteInstallationPassesAndIsCheckedAfreshEachTime) {
    InstalledRoot installed;
    auto verifier = installed.verifier();
    EXPECT_TRUE(verifier.verify());
    EXPECT_TRUE(verifier.verify());
    std::ofstream(installed.installed.helperExecutable, std::ios::app) << "changed";
    auto changed = verifier.verify();
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), HelperConnectionError::invalidSignature);
}

struct DamageCase {
    std::string name;
    std::function<void(InstalledRoot&)> damage;
    HelperConnectionError expected;
};

void giveToUser(const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), someUser, someUser), 0); }

std::vector<DamageCase> damageCases() {
    using enum HelperConnectionError;
    auto daemon = [](InstalledRoot& r) { return r.installed.helperExecutable; };
    auto launcher = [](InstalledRoot& r) { return r.installed.gatekeeperExecutable; };
    return {
        {"DaemonMissing", [&](InstalledRoot& r) { fs::remove(daemon(r)); }, notInstalled},
        {"DaemonIsALinkToAValidFile",
         [&](InstalledRoot& r) {
             fs::rename(daemon(r), daemon(r).string() + ".real");
             fs::create_symlink(daemon(r).string() + ".real", daemon(r));
         },
         incompleteInstallation},
        {"JobDescriptionMissing", [](InstalledRoot& r) { fs::remove(r.installed.launchDaemon); },
         incompleteInstallation},
        {"LauncherMissing", [&](InstalledRoot& r) { fs::remove(launcher(r)); }, gatekeeperMissing},
        {"LauncherStringsMissing",
         [](InstalledRoot& r) {
             fs::remove(r.installed.gatekeeperResourceBundle / "Contents/Resources/zh-Hans.lproj/Localizable.strings");
         },
         resourceBundleMissing},
        {"DaemonOwnedByAUser", [&](InstalledRoot& r) { giveToUser(daemon(r)); }, invalidOwner},
        {"JobDescriptionOwnedByAUser", [](InstalledRoot& r) { giveToUser(r.installed.launchDaemon); }, invalidOwner},
        {"LauncherOwnedByAUser", [&](InstalledRoot& r) { giveToUser(launcher(r)); }, invalidOwner},
        {"ResourceBundleOwnedByAUser", [](InstalledRoot& r) { giveToUser(r.installed.gatekeeperResourceBundle); },
         invalidOwner},
        {"DaemonUnsigned", [&](InstalledRoot& r) { InstalledRoot::dropSignature(daemon(r)); }, invalidSignature},
        {"DaemonSignedAdHoc", [&](InstalledRoot& r) { r.sign(daemon(r), helperSigningIdentifier, std::nullopt); },
         invalidSignature},
        {"DaemonSignedByAnotherTeam",
         [&](InstalledRoot& r) { r.sign(daemon(r), helperSigningIdentifier, r.otherTeam()); }, invalidSignature},
        {"DaemonSignedAsTheLauncher",
         [&](InstalledRoot& r) {
             r.sign(daemon(r), gatekeeperSigningIdentifier, velmar::testing::buildSigningLeaf());
         },
         invalidSignature},
        {"LauncherSignedByAnotherTeam",
         [&](InstalledRoot& r) { r.sign(launcher(r), gatekeeperSigningIdentifier, r.otherTeam()); }, invalidSignature},
        {"NoTrustAnchors", [](InstalledRoot& r) { fs::remove_all(r.paths.codesignAnchorsFolder()); },
         invalidSignature},
    };
}

class DamagedInstallation : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedInstallation, GivesTheCaseOfItsDamage) {
    InstalledRoot installed;
    ASSERT_TRUE(installed.verifier().verify());
    GetParam().damage(installed);
    auto verified = installed.verifier().verify();
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error(), GetParam().expected)
        << protocol::wireName(verified.error()) << " in place of " << protocol::wireName(GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(HelperInstallation, DamagedInstallation, ::testing::ValuesIn(damageCases()),
                         [](const auto& info) { return info.param.name; });

// The application installed with cmake, its installer among its resources; gives the package.
fs::path installApplicationWithInstaller(const velmar::testing::TemporaryRoot& root) {
    for (const char* component : {"installer", "application"})
        require(runCommand({VELMAR_CMAKE_COMMAND, "--install", VELMAR_BUILD_FOLDER, "--component", component},
                           {"DESTDIR=" + root.path().string()}));
    return root.systemPaths().resolve("/Applications/Velmar.app/Contents/Resources/VelmarHelper.pkg");
}

// The package of an installed application, its install program run as root, fills an empty
// root with an installation that passes the check; payload folders the package gives root's
// group to write are closed once installed. A copy of the package that a user can change is
// refused, and installs nothing.
TEST(HelperPackage, InstallsADaemonThatPassesTheCheckOnlyFromAPackageOnlyRootCanChange) {
    velmar::testing::TemporaryRoot application;
    const fs::path package = installApplicationWithInstaller(application);
    velmar::testing::TemporaryRoot root;

    velmar::testing::chownTree(package / "payload", someUser, someUser);
    EXPECT_NE(runCommand({(package / "install-helper").string(), "--root", root.path().string()}).status, 0);
    EXPECT_TRUE(fs::is_empty(root.path()));

    velmar::testing::chownTree(package / "payload", 0, 0);
    fs::permissions(package / "payload/usr", fs::perms(0777));
    EXPECT_NE(runCommand({(package / "install-helper").string(), "--root", root.path().string()}).status, 0);
    EXPECT_TRUE(fs::is_empty(root.path()));

    fs::permissions(package / "payload/usr", fs::perms(0775));
    require(runCommand({(package / "install-helper").string(), "--root", root.path().string()}));
    EXPECT_TRUE(HelperInstallationVerifier::forSystem(root.systemPaths()).verify());
    struct stat usr {};
    ASSERT_EQ(::stat((root.path() / "usr").c_str(), &usr), 0);
    EXPECT_EQ(usr.st_mode & 07777, 0755u);
    EXPECT_EQ(usr.st_uid, 0u);
}

// The authorization prompt's action names the installation program where the install put
// it (polkit matches the program's path), and says what it does in both languages.
TEST(HelperPackage, ItsPolkitActionNamesTheInstalledProgram) {
    velmar::testing::TemporaryRoot application;
    const fs::path package = installApplicationWithInstaller(application);
    const auto policy = velmar::testing::readTextFile(
        application.path() / "usr/share/polkit-1/actions/com.ostry.velma.install-helper.policy");
    const std::string program = (package / "install-helper").string().substr(application.path().string().size());
    EXPECT_NE(policy.find("<annotate key=\"org.freedesktop.policykit.exec.path\">" + program + "</annotate>"),
              std::string::npos)
        << program << " in\n" << policy;
    EXPECT_NE(policy.find("<action id=\"com.ostry.velma.install-helper\">"), std::string::npos);
    EXPECT_NE(policy.find("<message>"), std::string::npos);
    EXPECT_NE(policy.find("<message xml:lang=\"zh_CN\">"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(package / "install-helper"));
}

// Once root trusts signing anchors, a package whose daemon is not signed by the maker is
// refused, even from a folder only root can change.
TEST(HelperPackage, RefusesADaemonNotSignedByTheMakerWhereRootTrustsAnchors) {
    velmar::testing::TemporaryRoot application;
    const fs::path package = installApplicationWithInstaller(application);
    velmar::testing::TemporaryRoot root;
    require(runCommand({(package / "install-helper").string(), "--root", root.path().string()}));

    const fs::path daemon = SystemPaths(package / "payload").resolve(protocol::installedHelperExecutablePath);
    require(runCommand({(package / "payload/usr/libexec/velmar/codesign").string(), "--sign", "-", "--force",
                        daemon.string()}));
    EXPECT_EQ(runCommand({(package / "install-helper").string(), "--root", root.path().string()}).status, 3);
    // The installed daemon is still the maker's.
    EXPECT_TRUE(HelperInstallationVerifier::forSystem(root.systemPaths()).verify());
}

}  // namespace
}  // namespace velmar::app
