// The package of a desktop program removed through the package-management service's D-Bus
// interface, against a stand-in of that service on a bus of the test's own, with dpkg below a
// root of the test's doing the removal: what the client asks, and how it reads the answers.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include <qcoro/qcorotask.h>

#include "app/desktop/PackageKitPackageRemoval.h"
#include "tests/support/PackageSystemSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using velmar::testing::TestPackage;

struct RemovalCase {
    const char* name;
    std::string package;
    bool withDependent;  // another installed package needs it
    bool refuse;         // the administrator's permission is not given
    PackageRemovalOutcome outcome;
    bool asksToRemove;
};

void PrintTo(const RemovalCase& removal, std::ostream* out) { *out << removal.name; }

class PackageKitRemoval : public ::testing::TestWithParam<RemovalCase> {
protected:
    velmar::testing::TemporaryRoot root;
    velmar::testing::TemporaryFolder work;
};

TEST_P(PackageKitRemoval, RemovesOnlyThePackageItselfAndTellsWhyNot) {
    const auto& removal = GetParam();
    std::vector<fs::path> packages{velmar::testing::buildDebianPackage(
        TestPackage{"sampleapp", "1.0", {}, {{"/usr/bin/sampleapp", {"#!/bin/sh\n", 0755}}}}, work.path())};
    if (removal.withDependent)
        packages.push_back(velmar::testing::buildDebianPackage(TestPackage{"sampleapp-plugin", "1.0", {"sampleapp"}, {}},
                                                               work.path()));
    velmar::testing::installDebianPackages(root.path(), packages);
    velmar::testing::PackageKitStandInService service(VELMAR_PACKAGEKIT_STANDIN, work.path() / "service", root.path(),
                                                      removal.refuse);
    auto bus = QDBusConnection::connectToBus(QString::fromStdString(service.address()), "test-client");
    ASSERT_TRUE(bus.isConnected());

    PackageKitPackageRemoval client(bus);
    auto result = QCoro::waitFor(client.removePackage({"dpkg", removal.package, "1.0", std::nullopt}));
    QDBusConnection::disconnectFromBus("test-client");

    EXPECT_EQ(result.outcome, removal.outcome) << result.detail;
    const bool removed = removal.outcome == PackageRemovalOutcome::removed;
    EXPECT_EQ(velmar::testing::isDebianPackageInstalled(root.path(), "sampleapp"), !removed);
    EXPECT_EQ(fs::exists(root.path() / "usr/bin/sampleapp"), !removed);
    if (removal.withDependent) {
        EXPECT_TRUE(velmar::testing::isDebianPackageInstalled(root.path(), "sampleapp-plugin"));
    }
    if (removal.outcome == PackageRemovalOutcome::neededByOtherPackages) {
        EXPECT_NE(result.detail.find("sampleapp-plugin"), std::string::npos) << result.detail;
    }

    // Resolved among the installed packages, its removal simulated, then removed without its
    // dependents and without anything installed along with it, and only when it takes no other
    // package along.
    auto calls = service.calls();
    EXPECT_NE(std::ranges::find(calls, "Resolve 4 " + removal.package), calls.end());
    const bool asked = std::ranges::find(calls, "RemovePackages 0 sampleapp;1.0;all;installed false false") != calls.end();
    EXPECT_EQ(asked, removal.asksToRemove);
    if (removal.outcome != PackageRemovalOutcome::failed) {
        EXPECT_NE(std::ranges::find(calls, "RemovePackages 4 sampleapp;1.0;all;installed false false"), calls.end());
    }
    for (const auto& call : calls) {
        if (call.starts_with("SetHints")) {
            EXPECT_TRUE(call.starts_with("SetHints interactive=true")) << call;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageKitRemoval,
    ::testing::Values(RemovalCase{"Removed", "sampleapp", false, false, PackageRemovalOutcome::removed, true},
                      RemovalCase{"RefusedAtThePrompt", "sampleapp", false, true, PackageRemovalOutcome::refused, true},
                      RemovalCase{"NeededByAnotherPackage", "sampleapp", true, false,
                                  PackageRemovalOutcome::neededByOtherPackages, false},
                      RemovalCase{"NotInstalled", "otherapp", false, false, PackageRemovalOutcome::failed, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PackageKitRemovalWithoutService, ABusWithoutTheServiceFailsWithoutHanging) {
    velmar::testing::TemporaryFolder work;
    PackageKitPackageRemoval client(
        QDBusConnection::connectToBus(QString::fromStdString("unix:path=" + (work.path() / "none").string()), "none"));
    auto result = QCoro::waitFor(client.removePackage({"dpkg", "sampleapp", "1.0", std::nullopt}));
    EXPECT_EQ(result.outcome, PackageRemovalOutcome::failed);
    QDBusConnection::disconnectFromBus("none");
}

}  // namespace
}  // namespace velmar::app
