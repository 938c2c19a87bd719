// The packages of a desktop program removed through the package-management service's D-Bus
// interface, against a stand-in of that service on a bus of the test's own, with dpkg below a
// root of the test's doing the removal: the set the removal takes, told first; what the client
// asks, and how it reads the answers.
#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "app/desktop/PackageKitPackageRemoval.h"
#include "tests/support/PackageSystemSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using velmar::testing::TestPackage;

// The packages installed for every case: the program's, its entry's that it needs, and a
// plugin of the same making that needs the program; a package the system cannot do without; a
// toolkit another program (of another making) needs.
const std::vector<TestPackage> installed{
    {"sampleapp-common", "1.0", {}, {{"/usr/share/applications/sampleapp.desktop", {"[Desktop Entry]\n", 0644}}}, "sampleapp"},
    {"sampleapp", "1.0", {"sampleapp-common"}, {{"/usr/bin/sampleapp", {"#!/bin/sh\n", 0755}}}, "sampleapp"},
    {"sampleapp-plugin", "1.0", {"sampleapp"}, {}, "sampleapp"},
    {"otherapp", "1.0", {}, {}},
    {"shellutils", "1.0", {}, {}, {}, true},
    {"toolkit", "1.0", {}, {}},
    {"toolkit-frontend", "1.0", {"toolkit"}, {}, "frontend"},
};

struct RemovalCase {
    const char* name;
    std::vector<std::string> packages;  // the program's, as its bundle names them
    std::vector<std::string> preview;   // the whole set told; empty: it cannot be told
    std::optional<std::vector<std::string>> confirmed;  // none: the set told
    bool refuse;                        // the administrator's permission is not given
    PackageRemovalOutcome outcome;
    std::string detail;                 // in the outcome's detail
};

void PrintTo(const RemovalCase& removal, std::ostream* out) { *out << removal.name; }

class PackageKitRemoval : public ::testing::TestWithParam<RemovalCase> {
protected:
    velmar::testing::TemporaryRoot root;
    velmar::testing::TemporaryFolder work;
};

TEST_P(PackageKitRemoval, TellsTheWholeSetAndRemovesNoPackageTheUserDidNotConfirm) {
    const auto& removal = GetParam();
    std::vector<fs::path> packages;
    for (const auto& package : installed) packages.push_back(velmar::testing::buildDebianPackage(package, work.path()));
    velmar::testing::installDebianPackages(root.path(), packages);
    velmar::testing::PackageKitStandInService service(VELMAR_PACKAGEKIT_STANDIN, work.path() / "service", root.path(),
                                                      removal.refuse);
    PackageKitPackageRemoval client(QString::fromStdString(service.address()), std::chrono::minutes(10),
                                    SystemPaths(root.path()));
    std::vector<ApplicationPackage> named;
    for (const auto& name : removal.packages) named.push_back({"dpkg", name, "1.0", std::nullopt});
    auto preview = QCoro::waitFor(client.previewRemoval(named));
    EXPECT_EQ(preview.packages, removal.preview);
    EXPECT_EQ(preview.failure.has_value(), removal.preview.empty());
    EXPECT_EQ(preview.protectedPackages.empty(), removal.outcome != PackageRemovalOutcome::protectedPackages);
    // The set's size as the package database counts it: 24 KiB each.
    if (!removal.preview.empty()) {
        EXPECT_EQ(preview.installedKiB, 24u * removal.preview.size());
    }
    auto result = QCoro::waitFor(client.removePackages(named, removal.confirmed.value_or(preview.packages)));

    EXPECT_EQ(result.outcome, removal.outcome) << result.detail;
    EXPECT_NE(result.detail.find(removal.detail), std::string::npos) << result.detail;
    const bool removed = removal.outcome == PackageRemovalOutcome::removed;
    for (const auto& package : installed) {
        const bool shouldGo = removed && std::ranges::find(removal.preview, package.name) != removal.preview.end();
        EXPECT_EQ(velmar::testing::isDebianPackageInstalled(root.path(), package.name), !shouldGo) << package.name;
    }
    const bool programGone = removed && std::ranges::find(removal.preview, "sampleapp") != removal.preview.end();
    EXPECT_EQ(fs::exists(root.path() / "usr/bin/sampleapp"), !programGone);

    // Resolved among the installed packages, their removal simulated with dependents allowed to
    // tell the set, then removed as exactly that set, without dependents or autoremove.
    auto calls = service.calls();
    const bool asked = std::ranges::any_of(calls, [](const std::string& call) { return call.starts_with("RemovePackages 0 "); });
    EXPECT_EQ(asked, removal.outcome == PackageRemovalOutcome::removed || removal.outcome == PackageRemovalOutcome::refused);
    for (const auto& call : calls) {
        if (call.starts_with("RemovePackages 0 ")) {
            EXPECT_TRUE(call.ends_with(" false false")) << call;
        }
        if (call.starts_with("RemovePackages 4 ")) {
            EXPECT_TRUE(call.ends_with(" true false")) << call;
        }
        if (call.starts_with("SetHints")) {
            EXPECT_TRUE(call.starts_with("SetHints interactive=true")) << call;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageKitRemoval,
    ::testing::Values(
        RemovalCase{"TheProgramAlone", {"otherapp"}, {"otherapp"}, std::nullopt, false, PackageRemovalOutcome::removed, ""},
        // vim-common and vim: the entry's package and the program's, which needs it, go together.
        RemovalCase{"TheEntrysPackageAndTheProgramsConfirmed",
                    {"sampleapp-common", "sampleapp"},
                    {"sampleapp", "sampleapp-common", "sampleapp-plugin"},
                    std::nullopt,
                    false,
                    PackageRemovalOutcome::removed,
                    ""},
        RemovalCase{"ADependentNotConfirmed",
                    {"sampleapp-common", "sampleapp"},
                    {"sampleapp", "sampleapp-common", "sampleapp-plugin"},
                    std::vector<std::string>{"sampleapp", "sampleapp-common"},
                    false,
                    PackageRemovalOutcome::neededByOtherPackages,
                    "sampleapp-plugin"},
        RemovalCase{"RefusedAtThePrompt", {"otherapp"}, {"otherapp"}, std::nullopt, true, PackageRemovalOutcome::refused,
                    ""},
        // What the system or other software needs is never removed, confirmed or not.
        RemovalCase{"APackageTheSystemNeeds", {"shellutils"}, {"shellutils"}, std::nullopt, false,
                    PackageRemovalOutcome::protectedPackages, "shellutils"},
        RemovalCase{"APackageOtherSoftwareNeeds", {"toolkit"}, {"toolkit", "toolkit-frontend"}, std::nullopt, false,
                    PackageRemovalOutcome::protectedPackages, "toolkit-frontend"},
        RemovalCase{"NotInstalled", {"missingapp"}, {}, std::nullopt, false, PackageRemovalOutcome::failed,
                    "not installed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the service on the bus, or without a bus, the removal says which is missing at once;
// a bus that comes up later is connected to at the next removal, as the application does not
// restart when the system's bus does.
TEST(PackageKitRemovalWithoutService, SaysWhatIsMissingAndConnectsOnceTheBusIsThere) {
    velmar::testing::TemporaryRoot root;
    velmar::testing::TemporaryFolder work;
    velmar::testing::installDebianPackages(root.path(), {velmar::testing::buildDebianPackage(
                                                            TestPackage{"sampleapp", "1.0", {}, {}}, work.path())});
    const ApplicationPackage package{"dpkg", "sampleapp", "1.0", std::nullopt};
    {
        velmar::testing::TestBus busWithoutService(work.path() / "empty");
        PackageKitPackageRemoval client(QString::fromStdString(busWithoutService.address()));
        auto preview = QCoro::waitFor(client.previewRemoval({package}));
        ASSERT_TRUE(preview.failure);
        EXPECT_EQ(preview.failure->outcome, PackageRemovalOutcome::packageManagerMissing) << preview.failure->detail;
        auto result = QCoro::waitFor(client.removePackages({package}, {"sampleapp"}));
        EXPECT_EQ(result.outcome, PackageRemovalOutcome::packageManagerMissing) << result.detail;
    }

    const auto later = work.path() / "later";
    PackageKitPackageRemoval client(QString::fromStdString(velmar::testing::TestBus::addressIn(later)));
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto result = QCoro::waitFor(client.removePackages({package}, {"sampleapp"}));
        EXPECT_EQ(result.outcome, PackageRemovalOutcome::systemBusMissing) << result.detail;
    }
    velmar::testing::PackageKitStandInService service(VELMAR_PACKAGEKIT_STANDIN, later, root.path());
    auto result = QCoro::waitFor(client.removePackages({package}, {"sampleapp"}));
    EXPECT_EQ(result.outcome, PackageRemovalOutcome::removed) << result.detail;
    EXPECT_FALSE(velmar::testing::isDebianPackageInstalled(root.path(), "sampleapp"));
}

}  // namespace
}  // namespace velmar::app
