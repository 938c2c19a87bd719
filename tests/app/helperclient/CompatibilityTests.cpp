// What the application requires of the daemon, the diagnostic fields analytics may send,
// and the hand-off of the installer to the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <unistd.h>

#include "app/helperclient/DiagnosticFields.h"
#include "app/helperclient/HelperCompatibility.h"
#include "app/helperclient/HelperPackageInstaller.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

using protocol::FailureDiagnostic;
using protocol::HelperCapability;
namespace fs = std::filesystem;

// An empty value means the key is left out of the dictionary altogether, and an empty expected
// result means that no build number is read. The value is a plist::Value rather than a string so
// that a case can also store something that is not text.
struct BuildCase {
    std::string name;
    std::optional<plist::Value> value;
    std::optional<std::int64_t> expected;
};

class RequiredBuild : public ::testing::TestWithParam<BuildCase> {};

TEST_P(RequiredBuild, IsTheWholeNumberInTheText) {
    plist::Dictionary info{{"CFBundleIdentifier", "com.ostry.velma"}};
    // The key is added only when the case has a value, so "Missing" looks it up in a dictionary
    // that has another entry but not this one.
    if (GetParam().value) info.emplace(requiredHelperBuildKey, *GetParam().value);
    EXPECT_EQ(requiredHelperBuild(info), GetParam().expected);
}

// The whole text has to be the number, with an optional sign and nothing before or after it: " 12"
// and "12a" give no build, not 12. 9223372036854775808 is one more than the largest signed 64-bit
// number, so it gives no build instead of wrapping round to a negative one. "Number" stores the
// integer 12, which does not count either, because only text is read.
INSTANTIATE_TEST_SUITE_P(HelperCompatibility, RequiredBuild,
                         ::testing::Values(BuildCase{"Plain", "12", 12}, BuildCase{"Plus", "+12", 12},
                                           BuildCase{"Negative", "-3", -3},
                                           BuildCase{"LeadingSpace", " 12", std::nullopt},
                                           BuildCase{"TrailingLetter", "12a", std::nullopt},
                                           BuildCase{"Empty", "", std::nullopt},
                                           BuildCase{"LoneSign", "-", std::nullopt},
                                           BuildCase{"Overflow", "9223372036854775808", std::nullopt},
                                           BuildCase{"Missing", std::nullopt, std::nullopt},
                                           BuildCase{"Number", plist::Value(std::int64_t{12}), std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST(HelperCompatibility, RequiresEveryCapabilityButRestorationAndUninstalling) {
    const auto& required = requiredHelperCapabilities();
    // The exact size and the two ends pin the list down: adding or removing a requirement fails
    // here until the test is changed with it.
    ASSERT_EQ(required.size(), 44u);
    EXPECT_EQ(required.front(), HelperCapability::resourceSafeCommandExecution);
    EXPECT_EQ(required.back(), HelperCapability::distinctClonePayloadProcessLaunch);
    // With the list in order, the front and back checked above are also its smallest and largest
    // capability.
    EXPECT_TRUE(std::ranges::is_sorted(required));
    EXPECT_NE(std::ranges::find(required, HelperCapability::crossConnectionCloneDeletionPlanning), required.end());
    for (HelperCapability capability : required) {
        const std::string_view name = protocol::wireName(capability);
        EXPECT_NE(capability, HelperCapability::transactionalCloneRestoration);
        // Both spellings are needed because wire names are in camel case: the words start with a
        // small letter at the beginning of a name and with a capital further inside it.
        EXPECT_FALSE(name.find("ApplicationUninstall") != std::string_view::npos ||
                     name.starts_with("applicationUninstall"))
            << name;
    }
}

// A case is a change to a status that would otherwise be accepted, so whatever shortfall is found
// comes from that change or from the required build.
struct StatusCase {
    std::string name;
    std::function<void(protocol::HelperStatusResponse&)> change;
    std::optional<std::int64_t> requiredBuild;
    std::optional<HelperStatusShortfall> expected;
};

class StatusShortfall : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusShortfall, NamesTheFirstThingTheDaemonLacks) {
    // The starting point has build 20, protocol version 4, the ready state and exactly the
    // required capabilities. Left as it is and measured against a required build of 20, it has no
    // shortfall.
    protocol::HelperStatusResponse status{"1.0", 20, 4, protocol::HelperServiceState::ready, std::vector<protocol::HelperOperation>{},
                                          requiredHelperCapabilities()};
    GetParam().change(status);
    EXPECT_EQ(helperStatusShortfall(status, GetParam().requiredBuild), GetParam().expected);
}

// The checks have an order: protocol version, then readiness, then build.
// "ProtocolBeforeReadiness" spoils the first two and expects the protocol version to be named.
// Version 2 is still accepted, while 1 and 5 are not. Missing capabilities are reported as a build
// shortfall, since there is no separate value for them here. A required build of zero, or none at
// all, is a shortfall as well: in "ZeroRequired" the daemon also reports 0, and the equal numbers
// do not help it.
INSTANTIATE_TEST_SUITE_P(
    HelperCompatibility, StatusShortfall,
    ::testing::Values(
        StatusCase{"Acceptable", [](auto&) {}, 20, std::nullopt},
        StatusCase{"OlderProtocol", [](auto& status) { status.protocolVersion = 2; }, 20, std::nullopt},
        StatusCase{"UnknownProtocol", [](auto& status) { status.protocolVersion = 5; }, 20, HelperStatusShortfall::protocolVersion},
        StatusCase{"ProtocolBeforeReadiness",
                   [](auto& status) { status.protocolVersion = 1, status.state = protocol::HelperServiceState::incompatible; }, 20,
                   HelperStatusShortfall::protocolVersion},
        StatusCase{"NotReady", [](auto& status) { status.state = protocol::HelperServiceState::incompatible; }, 20,
                   HelperStatusShortfall::notReady},
        StatusCase{"OlderBuild", [](auto&) {}, 21, HelperStatusShortfall::build},
        StatusCase{"NoBuild", [](auto& status) { status.buildNumber.reset(); }, 20, HelperStatusShortfall::build},
        StatusCase{"NothingRequired", [](auto&) {}, std::nullopt, HelperStatusShortfall::build},
        StatusCase{"ZeroRequired", [](auto& status) { status.buildNumber = 0; }, 0, HelperStatusShortfall::build},
        StatusCase{"MissingCapability", [](auto& status) { status.capabilities->pop_back(); }, 20, HelperStatusShortfall::build},
        StatusCase{"NoCapabilities", [](auto& status) { status.capabilities.reset(); }, 20, HelperStatusShortfall::build}),
    [](const auto& info) { return info.param.name; });

TEST(HelperCompatibility, TheShippedApplicationNamesTheDaemonBuildItNeeds) {
    // This reads the property list that the build names through VELMAR_APP_INFO_PLIST, not a
    // sample. If its build entry were missing, not text or zero, the application would find every
    // daemon short, as "NothingRequired" and "ZeroRequired" show above.
    auto info = plist::parse(bytesOf(velmar::testing::readTextFile(VELMAR_APP_INFO_PLIST)));
    ASSERT_TRUE(info && info->isDictionary());
    auto required = requiredHelperBuild(*info->as<plist::Dictionary>());
    ASSERT_TRUE(required);
    EXPECT_GT(*required, 0);
}

using Fields = std::map<std::string, std::string>;

// The expected map is compared whole, so a field that should have been held back fails a case just
// as a missing one does.
struct FieldsCase {
    std::string name;
    FailureDiagnostic diagnostic;
    Fields expected;
};

FailureDiagnostic diagnostic(std::string code) { return FailureDiagnostic{.code = std::move(code)}; }

// The small functions below each fill in one part of a diagnostic, so that a case shows only the
// value it is about. Each also fixes the code, which is why the expected maps name "copy-failed",
// "signing-failed" or "rollback-failed".
std::vector<FieldsCase> fieldsCases() {
    // This is what remains when nothing in a diagnostic may pass: the code and the system error
    // domain are still sent, as "unknown", while the other fields are left out.
    const Fields unknown{{"Velmar.diagnosticCode", "unknown"}, {"Velmar.systemErrorDomain", "unknown"}};
    // Lays the extra fields over the two that are present in each case. For "KnownCommand" the
    // result has four entries: the code "signing-failed", the domain "unknown", the command and
    // its exit code. An extra field with the same key replaces the default, as the status domain
    // does.
    auto with = [&](Fields extra, std::string code = "unknown") {
        Fields fields = unknown;
        fields["Velmar.diagnosticCode"] = std::move(code);
        for (auto& [key, value] : extra) fields[key] = value;
        return fields;
    };
    auto stage = [](std::string stage, std::optional<std::string> source) {
        auto d = diagnostic("copy-failed");
        d.stage = std::move(stage);
        d.stageSource = std::move(source);
        return d;
    };
    // The exit code is set for every command, so "OtherCommand" also shows that the code is
    // dropped together with a command that may not be named.
    auto command = [](std::string name) {
        auto d = diagnostic("signing-failed");
        d.command = std::move(name);
        d.exitCode = 1;
        return d;
    };
    auto system = [](std::string domain, std::optional<std::int64_t> code) {
        auto d = diagnostic("unknown");
        d.systemDomain = std::move(domain);
        d.systemCode = code;
        return d;
    };
    auto version = [](std::string text) {
        auto d = diagnostic("unknown");
        d.sourceVersion = std::move(text);
        return d;
    };
    auto rollback = [](std::string result) {
        auto d = diagnostic("rollback-failed");
        d.rollback = std::move(result);
        return d;
    };
    // A value outside its list takes the fields that depend on it along: an unlisted stage drops
    // its source too, while a listed stage keeps its place and only its source turns into
    // "unknown". The system domain and code pass together or not at all. 4294967296 is 2 to the
    // power of 32, too large for 32 bits, so its otherwise accepted domain is reported as
    // "unknown". The last version has 2 + 31 = 33 characters, one more than the 32 allowed.
    return {
        {"EmptyCode", diagnostic(""), unknown},
        {"CamelCaseCode", diagnostic("shortIDConflict"), unknown},
        {"KebabCaseCode", diagnostic("short-id-conflict"), with({}, "short-id-conflict")},
        {"ClientCode", diagnostic("request-timeout"), with({}, "request-timeout")},
        {"StageOutsideTheList", stage("upload", "helper"), with({}, "copy-failed")},
        {"StageWithSource", stage("signing", "helper"),
         with({{"Velmar.failureStage", "signing"}, {"Velmar.stageSource", "helper"}}, "copy-failed")},
        {"StageWithUnknownSource", stage("signing", "daemon"),
         with({{"Velmar.failureStage", "signing"}, {"Velmar.stageSource", "unknown"}}, "copy-failed")},
        {"StageWithoutSource", stage("connection", std::nullopt),
         with({{"Velmar.failureStage", "connection"}, {"Velmar.stageSource", "unknown"}}, "copy-failed")},
        {"KnownCommand", command("codesign"),
         with({{"Velmar.command", "codesign"}, {"Velmar.commandExitCode", "1"}}, "signing-failed")},
        {"OtherCommand", command("rm"), with({}, "signing-failed")},
        {"StatusDomain", system("NSOSStatusErrorDomain", -67050),
         with({{"Velmar.systemErrorDomain", "NSOSStatusErrorDomain"}, {"Velmar.systemErrorCode", "-67050"}})},
        {"CodeBeyond32Bits", system("NSOSStatusErrorDomain", 4294967296), unknown},
        {"DomainWithoutCode", system("NSPOSIXErrorDomain", std::nullopt), unknown},
        {"OtherDomain", system("NSURLErrorDomain", 1), unknown},
        {"Rollback", rollback("quarantined"), with({{"Velmar.rollbackResult", "quarantined"}}, "rollback-failed")},
        {"OtherRollback", rollback("partly"), with({}, "rollback-failed")},
        {"Version", version("8.0.54"), with({{"Velmar.sourceApplicationVersion", "8.0.54"}})},
        {"VersionWithSuffix", version("1.2-beta.3"), with({{"Velmar.sourceApplicationVersion", "1.2-beta.3"}})},
        {"SingleNumber", version("10"), with({{"Velmar.sourceApplicationVersion", "10"}})},
        {"VersionWithLetterFirst", version("v1.2"), unknown},
        {"EmptyGroup", version("1..2"), unknown},
        {"VersionWithSpace", version("1.2 beta"), unknown},
        {"VersionOver32Characters", version("1." + std::string(31, '1')), unknown},
    };
}

class DiagnosticFieldsCase : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(DiagnosticFieldsCase, PassOnlyKnownValues) {
    EXPECT_EQ(diagnosticFields(GetParam().diagnostic), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(HelperCompatibility, DiagnosticFieldsCase, ::testing::ValuesIn(fieldsCases()),
                         [](const auto& info) { return info.param.name; });

TEST(DiagnosticFields, AcceptEveryErrorCodeInItsKebabForm) {
    // The loop takes the codes from the protocol itself, so an error code added there is covered
    // without a change here, and fails if diagnosticFields does not let it through.
    for (auto code : protocol::allCases<protocol::HelperErrorCode>()) {
        auto kebab = protocol::diagnosticCode(code);
        EXPECT_EQ(diagnosticFields(diagnostic(kebab)).at("Velmar.diagnosticCode"), kebab);
    }
}

// Any number other than root's 0 will do. Changing an owner takes a plain number, so no account
// with this one has to exist.
constexpr uid_t someUser = 4242;

// Records what would have been run, and ends it with the given status.
class RecordingRunner final : public ChildProcessRunning {
public:
    // Finishes without waiting for anything, so an installation in these tests ends as soon as the
    // installer has handled the status.
    QCoro::Task<std::optional<int>> run(std::string program, std::vector<std::string> arguments) override {
        ran.push_back(program);
        ran.insert(ran.end(), arguments.begin(), arguments.end());
        co_return exitStatus;
    }
    // One flat list, the program first and its arguments after it. Runs are appended, so a test
    // that installs more than once has to clear it in between.
    std::vector<std::string> ran;
    // No value stands for a program that could not be started, and 0 for success, which is what a
    // test gets unless it sets something else.
    std::optional<int> exitStatus = 0;
};

class PackageInstaller : public ::testing::Test {
protected:
    // An application bundle with (or without) the installer package among its resources, in
    // a folder only root can change.
    Bundle application(bool withPackage) {
        const fs::path bundle = folder.path() / "Velmar.app";
        fs::create_directories(bundle / "Contents/Resources");
        // The Resources folder exists either way, so the two kinds of bundle differ in the package
        // alone. The bundle's path is the same on each call: asking again with true adds the
        // package to the bundle made before.
        if (withPackage)
            velmar::testing::writeTextFile(bundle / "Contents/Resources/VelmarHelper.pkg/install-helper", "#!/bin/sh\n",
                                           0755);
        return Bundle(bundle.string());
    }
    fs::path package() const { return folder.path() / "Velmar.app/Contents/Resources/VelmarHelper.pkg"; }
    Expected<void, HelperInstallerFailure> install(const Bundle& bundle, SystemPaths paths = SystemPaths("/")) {
        // Each call builds a new installer, so no check made earlier can be remembered and the
        // package is judged as it is now. The temporary installer lives until the end of the whole
        // expression, hence for as long as waitFor is driving its task.
        return QCoro::waitFor(HelperPackageInstaller(bundle, std::move(paths), runner).install());
    }

    velmar::testing::TemporaryRoot folder;
    // Shared with each installer, so the test reads the same record that the installer's run
    // wrote.
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
};

TEST_F(PackageInstaller, RunsThePackagesInstallProgramThroughTheAuthorizationPrompt) {
    auto bundle = application(true);
    const std::string program = bundle.path() + "/Contents/Resources/VelmarHelper.pkg/install-helper";

    ASSERT_TRUE(install(bundle));
    EXPECT_EQ(runner->ran, (std::vector<std::string>{"/usr/bin/pkexec", program}));

    // The recorder appends, so without this the second comparison would still see the first
    // command.
    runner->ran.clear();
    // A system root other than "/" is handed to the install program as an argument after its path.
    // For "/" the option is left out, as the first half shows.
    ASSERT_TRUE(install(bundle, SystemPaths("/var/lib/velmar-local-root")));
    EXPECT_EQ(runner->ran, (std::vector<std::string>{"/usr/bin/pkexec", program, "--root", "/var/lib/velmar-local-root"}));
}

TEST_F(PackageInstaller, TellsHowTheInstallationEnded) {
    auto bundle = application(true);
    // 126 and 127 are pkexec's own statuses, for a prompt the user closed and for an authorization
    // that was not obtained. The other statuses here, -1 included, count as a failed installation,
    // and no status at all as a program that did not start.
    const std::pair<std::optional<int>, HelperInstallerFailure> endings[] = {
        {std::nullopt, HelperInstallerFailure::openFailed},
        {126, HelperInstallerFailure::dismissed},
        {127, HelperInstallerFailure::notAuthorized},
        {1, HelperInstallerFailure::installationFailed},
        {3, HelperInstallerFailure::installationFailed},
        {-1, HelperInstallerFailure::installationFailed},
    };
    for (const auto& [status, failure] : endings) {
        runner->exitStatus = status;
        auto installed = install(bundle);
        // -100 only marks the ending without a status in a failure message; it is not in the
        // table, so it cannot be confused with one that is.
        ASSERT_FALSE(installed) << status.value_or(-100);
        EXPECT_EQ(installed.error(), failure) << status.value_or(-100);
    }
}

// A bundle without the package (as the system package installs it) offers no installer, and
// an installation asked for anyway runs nothing.
TEST_F(PackageInstaller, ReportsAMissingPackageAndOffersNone) {
    auto bundle = application(false);
    EXPECT_FALSE(HelperPackageInstaller(bundle, SystemPaths("/"), runner).isOffered());
    auto without = install(bundle);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), HelperInstallerFailure::packageMissing);
    EXPECT_TRUE(runner->ran.empty());
    // Adds the package to the same bundle folder, so the only difference from the refusal above is
    // that the package is now there.
    EXPECT_TRUE(HelperPackageInstaller(application(true), SystemPaths("/"), runner).isOffered());
}

// Root would run whatever the package holds: a copy that a user can change is not offered,
// whichever part of it they can change.
TEST_F(PackageInstaller, OffersNoPackageThatUsersCanChange) {
    auto bundle = application(true);
    // Each change opens one way in: the owner of the whole bundle, the owner of the install
    // program alone, a package folder that others can write, one that a group other than root's
    // can write, and a writable folder above the package. Folders matter as much as the program,
    // because whoever can write a folder can replace what is in it.
    const std::function<void()> changes[] = {
        [&] { velmar::testing::chownTree(folder.path() / "Velmar.app", someUser, someUser); },
        [&] { velmar::testing::chownTree(package() / "install-helper", someUser, someUser); },
        [&] { fs::permissions(package(), fs::perms::others_write, fs::perm_options::add); },
        [&] { ASSERT_EQ(::chown(package().c_str(), 0, someUser), 0); fs::permissions(package(), fs::perms::group_write, fs::perm_options::add); },
        [&] { fs::permissions(folder.path() / "Velmar.app/Contents", fs::perms::others_write, fs::perm_options::add); },
    };
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        // Each round starts again from a bundle owned by root that neither group nor others can
        // write, so the changes do not add up.
        velmar::testing::chownTree(folder.path() / "Velmar.app", 0, 0);
        for (const auto& entry : fs::recursive_directory_iterator(folder.path() / "Velmar.app"))
            fs::permissions(entry.path(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
        // The recursive iterator visits what is inside the folder but not the folder itself, so
        // the bundle's own permissions are reset separately.
        fs::permissions(folder.path() / "Velmar.app", fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        // Shows that the reset bundle is accepted. The refusal further down can then only come
        // from this round's change.
        ASSERT_TRUE(install(bundle)) << i;
        changes[i]();
        // The installation just made was recorded, and it has to be gone for the empty record
        // below to prove that the refused one ran nothing.
        runner->ran.clear();
        auto installed = install(bundle);
        ASSERT_FALSE(installed) << i;
        EXPECT_EQ(installed.error(), HelperInstallerFailure::packageUntrusted) << i;
        EXPECT_TRUE(runner->ran.empty()) << i;
    }
    // A group write of root's own group is root's.
    velmar::testing::chownTree(folder.path() / "Velmar.app", 0, 0);
    // The last round left this folder writable by others, which alone would have the package
    // refused.
    fs::permissions(folder.path() / "Velmar.app/Contents", fs::perms::others_write, fs::perm_options::remove);
    fs::permissions(package(), fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove);
    // The same permission as in the fourth change above, but the group is now 0 instead of 4242,
    // and that decides the outcome.
    fs::permissions(package(), fs::perms::group_write, fs::perm_options::add);
    EXPECT_TRUE(install(bundle));
}

}  // namespace
}  // namespace velmar::app
