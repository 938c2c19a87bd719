// What the uninstall proposes beside an application: crash reports by the identifiers they
// name, the per-user cache folders, and the fixed folders of the known applications.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "tests/helper/appuninstall/UninstallTestSupport.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::ApplicationUninstallItemKind;
using protocol::ApplicationUninstallItemRisk;
using namespace testing;

// Handing a file to this uid through lchown takes a privileged process, so the tests that plant
// files have to run as root; what they write and do not hand over stays with the process's own
// account.
constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;
const std::vector<std::string> identifiers{"com.example.app", "com.example.helper"};

// GoogleTest builds a new instance for each test, so each gets its own temporary root, home and
// engine, and nothing one test plants is seen by the next.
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
    // After the identifier comes either the extension, or "-" or "_" with a date stamp. A year
    // alone is enough: "com.example.app-2024.crash" is taken, while "-20240101" runs on past four
    // digits and "-2024-tool_" follows the year with a word, so both are refused. The last three
    // rows each break one rule: the extension, the leading dot, the identifier.
    const std::vector<Report> table{
        {"com.example.app_2024-01-01-101010_host.ips", true},
        {"com.example.app-2024.crash", true},
        {"com.example.app-2024-01-01-101010.0002.ips", true},
        {"com.example.app_2024-01-01-101010_host.cpu_resource.diag", true},
        {"com.example.app.diag", true},           // the identifier alone
        {"com.example.helper_2024-02-02-020202_host.HANG", true},  // a helper's, the extension in any case
        {"com.example.helper-2024-02-02-020202.spin", true},
        {"com.example.application.ips", false},   // another identifier that begins the same
        // Other processes whose names begin with the identifier and "-" or "_": no date stamp
        // follows the identifier.
        {"com.example.app-intl_2024-01-01-101010_host.ips", false},
        {"com.example.app_beta-2024-01-01-101010.ips", false},
        {"com.example.app-2024-tool_2024-01-01-101010.ips", false},
        {"com.example.app-20240101.ips", false},
        {"com.example.app_2024.txt", false},      // not a report
        {".com.example.app_2024.ips", false},     // hidden
        {"org.other.app_2024.ips", false},
    };
    for (const auto& report : table) velmar::testing::writeTextFile(reports / report.name, "report");
    // Comes after the writing, since the files are created under the process's account and the
    // hand-over covers what exists at that moment.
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

// Two folders times two identifiers give four candidates. The test creates none of the four, so
// the candidates have to be paths put together from the user's folders and the identifiers,
// whether or not anything lies there.
TEST_F(ResidualDiscoveryTest, ThePerUserCacheFoldersOfferEachIdentifierSelectedForTheApplicationOnly) {
    const auto user = fixture_.darwinRoot() / "ab/u1";
    for (const char* kind : {"C", "T"}) fsys::create_directories(user / kind);
    // Has a C folder like u1's, but is left with the process's account; the expected list has no
    // path below it.
    fsys::create_directories(fixture_.darwinRoot() / "ab/other/C");
    for (const auto& folder : {user, user / "C", user / "T"})
        ASSERT_EQ(::lchown(folder.c_str(), ownerUID, ownerGID), 0);

    // A vector of pairs, since the order counts here: C before T, and within each the order of
    // `identifiers`.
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

// Calls the engine with an identifier alone, with no application planted and none of the listed
// folders created, and expects the paths in the order of the table.
TEST_F(ResidualDiscoveryTest, KnownApplicationsOfferTheirFixedFoldersUnselected) {
    struct Known {
        const char* identifier;
        ApplicationUninstallItemKind kind;
        ApplicationUninstallItemRisk risk;
        std::vector<std::string> paths;  // below the home folder
    };
    // Canary's identifier begins with Chrome's, yet each has to give its own folders, and
    // "com.google.chrome", which differs from Chrome's in the case of one letter, has to give
    // none.
    const std::vector<Known> table{
        {"com.google.Chrome", ApplicationUninstallItemKind::chromeData, ApplicationUninstallItemRisk::accountData,
         {"Library/Caches/Google/Chrome", "Library/Application Support/Google/Chrome", ".cache/google-chrome",
          ".config/google-chrome"}},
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
    // The engine's configuration reads this field through a callback at the time of the call, so
    // setting it needs no rebuild(). Of the refused ones, "../escape" would leave Group
    // Containers, "group/slash" would name a folder one level deeper, and the empty one, joined to
    // the path, would stand for Group Containers itself.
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


// Preferences kept per host and the crash reporter's records, as an inspection finds them.
// Each case plants files below the Library (the user's) and names those the plan lists; every
// other planted file must be missing from the plan, and inspecting leaves the disk as it was.
using Listed = std::tuple<std::string, std::string, bool>;  // kind, path below the Library, selected

// One inspection: what lies on disk before it and what the plan must list. `prepare` runs after
// the application and the files are planted and can therefore rewrite either; its default does
// nothing, so a case without special needs omits it.
struct ResidualFiles {
    std::string name;
    std::string application;  // its name; the identifier is always com.example.app
    std::vector<std::string> planted;
    std::vector<Listed> listed;
    std::function<void(UninstallFixture&, const fsys::path& app)> prepare = [](auto&, const auto&) {};
};

// GoogleTest finds this overload by the argument's namespace and prints the case's name instead of
// the object's bytes.
void PrintTo(const ResidualFiles& files, std::ostream* out) { *out << files.name; }

// Hex digits in groups of 8, 4, 4, 4 and 12, joined by hyphens. The cases change its case, hyphens
// or surroundings to mark where the matching stops.
const std::string uuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
const std::string otherUUID = "7D44A0C1-93E2-4F35-B1B7-0C5A6E2D9F11";
const std::string byHost = "Preferences/ByHost/";
const std::string crashReporter = "Application Support/CrashReporter/";

// The first field has to equal the wire name of the item's kind, since the test compares the kinds
// as text.
Listed byHostItem(const std::string& name, bool selected) { return {"preferenceByHost", byHost + name, selected}; }
Listed crashRecord(const std::string& name) { return {"log", crashReporter + name, false}; }

class ResidualFilesTest : public ::testing::TestWithParam<ResidualFiles> {
protected:
    UninstallFixture fixture_{ownerUID, ownerGID};
};

TEST_P(ResidualFilesTest, InspectionListsExactlyTheMatchingFilesAndChangesNothing) {
    const auto& files = GetParam();
    const auto app = fixture_.plantApplication(files.application, "com.example.app");
    for (const auto& relative : files.planted) fixture_.plant(relative, false);
    files.prepare(fixture_, app);
    // Taken after `prepare`, so that the case's own changes do not count as changes made by the
    // inspection.
    const auto before = velmar::testing::TreeSnapshot::of(fixture_.root().path());

    auto response = fixture_.engine().inspect(app.string(), "com.example.app", false, [] { return false; });
    ASSERT_TRUE(response) << response.error().displayText();
    ASSERT_FALSE(response->items.empty());
    EXPECT_EQ(response->items.front().kind, ApplicationUninstallItemKind::application);
    // Ignores the order of the items but keeps duplicates, so a file listed twice fails.
    std::multiset<Listed> listed;
    // Starts at 1 because the first item is the application itself, checked above and not part of
    // `listed`.
    for (std::size_t i = 1; i < response->items.size(); ++i) {
        const auto& item = response->items[i];
        EXPECT_EQ(item.risk, ApplicationUninstallItemRisk::normal);
        // Turns an item into the form of `Listed`: Library/Preferences/ByHost/x.plist in the home
        // becomes "preferenceByHost", "Preferences/ByHost/x.plist" and the selected flag.
        listed.insert({std::string(protocol::wireName(item.kind)),
                       fsys::path(item.path).lexically_relative(fixture_.library()).string(), item.isSelectedByDefault});
    }
    EXPECT_EQ(listed, std::multiset<Listed>(files.listed.begin(), files.listed.end()));
    for (const auto& change : velmar::testing::TreeSnapshot::of(fixture_.root().path()).changesSince(before))
        ADD_FAILURE() << change.path << ": " << change.description;
}

// A file of the user's, in place of a planted one, that the plan must not take: a link to
// another of the user's files, or root's own file.
void replaceWithLink(UninstallFixture& fixture, const std::string& relative) {
    // The target is an ordinary file of the user's, so the link itself is the one thing that can
    // rule the entry out.
    const auto target = fixture.plant("elsewhere.plist", false);
    const auto link = fixture.library() / relative;
    fsys::create_directories(link.parent_path());
    fixture.giveToUser(link.parent_path());
    fsys::create_symlink(target, link);
    // lchown changes the link and not its target. Left with the process's account, the link could
    // be passed over for its owner, and the case would prove nothing about links.
    ASSERT_EQ(::lchown(link.c_str(), ownerUID, ownerGID), 0);
}

// Gives the folder to the user first and writes the file afterwards; the other way round
// giveToUser would hand over the file too, and it would be listed like any planted one.
void replaceWithRootsFile(UninstallFixture& fixture, const std::string& relative) {
    const auto file = fixture.library() / relative;
    fsys::create_directories(file.parent_path());
    fixture.giveToUser(file.parent_path());
    velmar::testing::writeTextFile(file, "root's");
}

// The last argument makes the case's name part of the test's name, so the names have to be unique
// and made of letters, digits or underscores. A ByHost name has to be an identifier, a dot, a UUID
// and ".plist": "com.example.app.hostname.plist" has "hostname" where the UUID belongs and is not
// listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResidualFilesTest,
    ::testing::Values(
        ResidualFiles{"ByHostPreferencesNamedWithAUuid",
                      "Foo",
                      {byHost + "com.example.app." + uuid + ".plist",
                       byHost + "com.example.app.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.plist",  // either case
                       byHost + "com.example.app.plist",                                       // nothing between
                       byHost + "com.example.app..plist",
                       byHost + "com.example.app.hostname.plist",
                       byHost + "com.example.app.0F1E2D3C4B5A69788796A5B4C3D2E1F0.plist",  // no hyphens
                       byHost + "com.example.app.{" + uuid + "}.plist",
                       byHost + "com.example.app." + uuid + ".extra.plist",
                       byHost + "com.example.app." + uuid + ".plist.bak",
                       byHost + "com.example.app." + uuid,
                       byHost + "COM.EXAMPLE.APP." + uuid + ".plist",  // the identifier compared exactly
                       byHost + "com.example.application." + otherUUID + ".plist",
                       byHost + ".com.example.app." + otherUUID + ".plist",  // hidden
                       "Preferences/com.example.app." + otherUUID + ".plist"},  // not ByHost
                      {byHostItem("com.example.app." + uuid + ".plist", true),
                       byHostItem("com.example.app.0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0.plist", true)}},
        // A helper's own preference is offered unselected, and is not the application's although
        // the helper's identifier begins with the application's.
        ResidualFiles{"ByHostPreferenceOfAHelperIsNotSelected",
                      "Foo",
                      {byHost + "com.example.app.helper." + uuid + ".plist"},
                      {byHostItem("com.example.app.helper." + uuid + ".plist", false)},
                      [](auto&, const auto& app) {
                          // Makes the helper's identifier known through the bundle it sits in.
                          // Read as the application's file, the name would leave "helper." and the
                          // UUID between "com.example.app." and ".plist", which is no UUID; it
                          // matches through the helper's identifier alone.
                          writeInfoPlist(app / "Contents/Library/LoginItems/Helper.app/Contents/Info.plist",
                                         {{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", "com.example.app.helper"}});
                          // Hands over the files just written, as the planting covered only what
                          // was there before.
                          velmar::testing::chownTree(app, ownerUID, ownerGID);
                      }},
        ResidualFiles{"ByHostLinksAndRootsFilesAreLeftOut",
                      "Foo",
                      {byHost + "com.example.app." + otherUUID + ".plist"},
                      {byHostItem("com.example.app." + otherUUID + ".plist", true)},
                      [](auto& fixture, const auto&) {
                          // Both names would match by identifier and UUID, so what keeps them out
                          // is the link in one case and the owner in the other.
                          replaceWithLink(fixture, byHost + "com.example.app." + uuid + ".plist");
                          replaceWithRootsFile(fixture, byHost + "com.example.app.7D44A0C1-93E2-4F35-B1B7-0C5A6E2D9F12.plist");
                      }},
        ResidualFiles{"CrashReporterRecordsOfTheDeclaredNames",
                      "Foo",
                      {crashReporter + "Foo_" + uuid + ".plist",
                       crashReporter + "FooCore_" + otherUUID + ".plist",  // the executable's name
                       crashReporter + "Foo_.plist",                       // nothing between
                       crashReporter + "Foo_host.plist",
                       crashReporter + "Foo.plist",
                       crashReporter + "Foo-" + otherUUID + ".plist",
                       crashReporter + "Foobar_" + uuid + ".plist",  // another name beginning the same
                       crashReporter + "foo_" + uuid + ".plist",     // names compared exactly
                       crashReporter + "Foo_" + otherUUID + ".PLIST",
                       crashReporter + "Foo_" + uuid + ".plist.bak",
                       crashReporter + ".Foo_" + otherUUID + ".plist",  // hidden
                       crashReporter + "com.example.app_" + otherUUID + ".plist",  // the identifier is no name
                       crashReporter + "Other_" + uuid + ".plist",
                       "Application Support/Foo_" + otherUUID + ".plist"},  // not the crash reporter's
                      {crashRecord("Foo_" + uuid + ".plist"), crashRecord("FooCore_" + otherUUID + ".plist")},
                      [](auto&, const auto& app) {
                          // plantApplication gives the name and the executable the same text; here
                          // they differ, so that a listed record of each shows that both names
                          // count.
                          writeInfoPlist(app / "Contents/Info.plist", {{"CFBundlePackageType", "APPL"},
                                                                       {"CFBundleIdentifier", "com.example.app"},
                                                                       {"CFBundleName", "Foo"},
                                                                       {"CFBundleExecutable", "FooCore"}});
                          velmar::testing::chownTree(app, ownerUID, ownerGID);
                      }},
        // The name itself holds an underscore: the record is found after the whole name.
        ResidualFiles{"CrashReporterRecordOfANameWithAnUnderscore",
                      "Foo_Bar",
                      {crashReporter + "Foo_Bar_" + uuid + ".plist", crashReporter + "Foo_" + otherUUID + ".plist"},
                      {crashRecord("Foo_Bar_" + uuid + ".plist")}},
        ResidualFiles{"CrashReporterLinksAndRootsFilesAreLeftOut",
                      "Foo",
                      {crashReporter + "Foo_" + otherUUID + ".plist"},
                      {crashRecord("Foo_" + otherUUID + ".plist")},
                      [](auto& fixture, const auto&) {
                          replaceWithLink(fixture, crashReporter + "Foo_" + uuid + ".plist");
                          replaceWithRootsFile(fixture, crashReporter + "Foo_7D44A0C1-93E2-4F35-B1B7-0C5A6E2D9F12.plist");
                      }}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmar::helper
