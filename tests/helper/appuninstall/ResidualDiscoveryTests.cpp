// What the uninstall proposes beside an application: crash reports by the identifiers they
// name, the per-user cache folders, and the fixed folders of the known applications.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <set>

#include "tests/helper/appuninstall/UninstallTestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::ApplicationUninstallItemKind;
using protocol::ApplicationUninstallItemRisk;
using namespace testing;

constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;
const std::vector<std::string> identifiers{"com.example.app", "com.example.helper"};

class ResidualDiscoveryTest : public ::testing::Test {
protected:
    UninstallFixture fixture_{ownerUID, ownerGID};
};

TEST_F(ResidualDiscoveryTest, CrashReportsBelongToTheIdentifierTheyAreNamedAfter) {
    const auto reports = fixture_.library() / "DiagnosticReports";
    struct Report {
        const char* name;
        bool proposed;
    };
    const std::vector<Report> table{
        {"com.example.app_2024-01-01-101010_host.ips", true},
        {"com.example.app-2024.crash", true},
        {"com.example.app.diag", true},           // the identifier alone
        {"com.example.helper_1.HANG", true},      // a helper's, the extension in any case
        {"com.example.helper-1.spin", true},
        {"com.example.application.ips", false},   // another identifier that begins the same
        {"com.example.app_2024.txt", false},      // not a report
        {".com.example.app_2024.ips", false},     // hidden
        {"org.other.app_2024.ips", false},
    };
    for (const auto& report : table) velmar::testing::writeTextFile(reports / report.name, "report");
    fixture_.giveToUser(reports);

    std::set<fsys::path> proposed;
    for (const auto& candidate : fixture_.engine().diagnosticReportCandidates(identifiers)) {
        EXPECT_EQ(candidate.kind, ApplicationUninstallItemKind::log);
        EXPECT_EQ(candidate.risk, ApplicationUninstallItemRisk::normal);
        EXPECT_FALSE(candidate.isSelectedByDefault);
        proposed.insert(candidate.url);
    }
    std::set<fsys::path> expected;
    for (const auto& report : table)
        if (report.proposed) expected.insert(reports / report.name);
    EXPECT_EQ(proposed, expected);
}

TEST_F(ResidualDiscoveryTest, ThePerUserCacheFoldersOfferEachIdentifierSelectedForTheApplicationOnly) {
    const auto user = fixture_.darwinRoot() / "ab/u1";
    for (const char* kind : {"C", "T"}) fsys::create_directories(user / kind);
    fsys::create_directories(fixture_.darwinRoot() / "ab/other/C");
    for (const auto& folder : {user, user / "C", user / "T"})
        ASSERT_EQ(::lchown(folder.c_str(), ownerUID, ownerGID), 0);

    std::vector<std::pair<fsys::path, bool>> proposed;
    for (const auto& candidate : fixture_.engine().darwinCacheCandidates(identifiers, "com.example.app")) {
        EXPECT_EQ(candidate.kind, ApplicationUninstallItemKind::cache);
        proposed.emplace_back(candidate.url, candidate.isSelectedByDefault);
    }
    EXPECT_EQ(proposed, (std::vector<std::pair<fsys::path, bool>>{{user / "C/com.example.app", true},
                                                                   {user / "C/com.example.helper", false},
                                                                   {user / "T/com.example.app", true},
                                                                   {user / "T/com.example.helper", false}}));
}

TEST_F(ResidualDiscoveryTest, KnownApplicationsOfferTheirFixedFoldersUnselected) {
    struct Known {
        const char* identifier;
        ApplicationUninstallItemKind kind;
        ApplicationUninstallItemRisk risk;
        std::vector<std::string> paths;  // below the home folder
    };
    const std::vector<Known> table{
        {"com.google.Chrome", ApplicationUninstallItemKind::chromeData, ApplicationUninstallItemRisk::accountData,
         {"Library/Caches/Google/Chrome", "Library/Application Support/Google/Chrome"}},
        {"com.google.Chrome.canary", ApplicationUninstallItemKind::chromeData, ApplicationUninstallItemRisk::accountData,
         {"Library/Caches/Google/Chrome Canary", "Library/Application Support/Google/Chrome Canary"}},
        {"com.apple.dt.Xcode", ApplicationUninstallItemKind::xcodeData, ApplicationUninstallItemRisk::high,
         {"Library/Developer/Xcode/DerivedData", "Library/Developer/Xcode/Archives", "Library/Developer/Xcode/UserData",
          "Library/Developer/CoreSimulator"}},
        {"com.google.chrome", {}, {}, {}},  // compared exactly
        {"com.example.app", {}, {}, {}},
    };
    for (const auto& known : table) {
        SCOPED_TRACE(known.identifier);
        std::vector<std::string> paths;
        for (const auto& candidate : fixture_.engine().specialApplicationCandidates(known.identifier)) {
            EXPECT_EQ(candidate.kind, known.kind);
            EXPECT_EQ(candidate.risk, known.risk);
            EXPECT_FALSE(candidate.isSelectedByDefault);
            paths.push_back(candidate.url.lexically_relative(fixture_.home()).string());
        }
        EXPECT_EQ(paths, known.paths);
    }
}

// The application's group identifiers name folders of the user's Group Containers, but only
// those that pass the bundle identifier rule.
TEST_F(ResidualDiscoveryTest, GroupContainersAreProposedOnlyForValidIdentifiers) {
    const auto app = fixture_.plantApplication("Foo", "com.example.app");
    fixture_.groupIdentifiers = {"group.com.example.shared", "TEAM123.com.example.app", "../escape",
                                 "group/slash", "group..dots", ""};
    auto candidates = fixture_.engine().groupContainerCandidates(app);
    ASSERT_TRUE(candidates) << candidates.error().displayText();
    std::vector<fsys::path> proposed;
    for (const auto& candidate : *candidates) {
        EXPECT_EQ(candidate.kind, ApplicationUninstallItemKind::groupContainer);
        EXPECT_EQ(candidate.risk, ApplicationUninstallItemRisk::high);
        EXPECT_FALSE(candidate.isSelectedByDefault);
        proposed.push_back(candidate.url);
    }
    const auto groups = fixture_.library() / "Group Containers";
    EXPECT_EQ(proposed, (std::vector<fsys::path>{groups / "group.com.example.shared", groups / "TEAM123.com.example.app"}));
}

}  // namespace
}  // namespace velmar::helper
