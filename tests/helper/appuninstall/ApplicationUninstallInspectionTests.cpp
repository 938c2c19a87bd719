// What an uninstall inspection lists for an application and the data it left, and what it
// refuses.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/helper/appuninstall/UninstallTestSupport.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::ApplicationUninstallItemKind;
using protocol::ApplicationUninstallItemRisk;
using protocol::HelperErrorCode;
using testing::UninstallFixture;
using testing::writeInfoPlist;

constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;
const std::string b = "com.example.Foo";

class UninstallInspectionTest : public ::testing::Test {
protected:
    EngineResult<protocol::InspectApplicationUninstallResponse> inspect(const fsys::path& app, bool userSelected = false,
                                                                        const std::string& identifier = b) {
        return fixture_.engine().inspect(app.string(), identifier, userSelected, [] { return false; });
    }

    UninstallFixture fixture_{ownerUID, ownerGID};
};

using Row = std::tuple<std::string, std::string, ApplicationUninstallItemRisk, bool>;

TEST_F(UninstallInspectionTest, ListsTheApplicationAndItsResidualDataInKindOrderWithRisksAndSelection) {
    const auto app = fixture_.plantApplication("Foo", b);
    const auto byHost = "Preferences/ByHost/" + b + ".0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.plist";
    fixture_.plant("Preferences/" + b + ".plist", false);
    fixture_.plant(byHost, false);
    fixture_.plant("Preferences/ByHost/" + b + ".hostname.plist", false);
    fixture_.plant("Caches/" + b);
    fixture_.plant("Containers/" + b);
    fixture_.plant("Group Containers/group.com.example.foo");
    fixture_.plant("Saved Application State/" + b + ".savedState");
    fixture_.plant("Logs/" + b);
    fixture_.plant("DiagnosticReports/" + b + "_2024-01-01-101010_host.ips", false);
    fixture_.plant("DiagnosticReports/com.example.Foobar.ips", false);
    fixture_.plant("Application Support/Foo");
    fixture_.groupIdentifiers = {"group.com.example.foo", "../escape"};
    fixture_.rebuild();

    auto response = inspect(app);
    ASSERT_TRUE(response) << response.error().displayText();
    EXPECT_EQ(response->application.bundleIdentifier, b);
    EXPECT_EQ(response->application.displayName, "Foo");
    EXPECT_EQ(response->application.version, "2.1");
    EXPECT_EQ(response->application.applicationPath, app.string());
    EXPECT_FALSE(response->isApplicationRunning);
    EXPECT_EQ(response->expiresAt.secondsSinceReferenceDate, fixture_.clockSeconds + 300);

    const auto lib = fixture_.library();
    using K = ApplicationUninstallItemKind;
    using R = ApplicationUninstallItemRisk;
    auto row = [&](K kind, const fsys::path& path, R risk, bool selected) {
        return Row{std::string(protocol::wireName(kind)), path.string(), risk, selected};
    };
    const std::vector<Row> expected{
        row(K::application, app, R::normal, true),
        row(K::applicationSupport, lib / "Application Support/Foo", R::normal, true),
        row(K::cache, lib / ("Caches/" + b), R::normal, true),
        row(K::container, lib / ("Containers/" + b), R::normal, true),
        row(K::groupContainer, lib / "Group Containers/group.com.example.foo", R::high, false),
        row(K::log, lib / ("DiagnosticReports/" + b + "_2024-01-01-101010_host.ips"), R::normal, false),
        row(K::log, lib / ("Logs/" + b), R::normal, true),
        row(K::preference, lib / ("Preferences/" + b + ".plist"), R::normal, true),
        row(K::preferenceByHost, lib / byHost, R::normal, true),
        row(K::savedApplicationState, lib / ("Saved Application State/" + b + ".savedState"), R::normal, true),
    };
    std::vector<Row> listed;
    for (const auto& item : response->items)
        listed.push_back(Row{std::string(protocol::wireName(item.kind)), item.path, item.risk, item.isSelectedByDefault});
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(response->items.front().id, "application");
    for (std::size_t i = 1; i < response->items.size(); ++i) {
        EXPECT_TRUE(Uuid::parse(response->items[i].id)) << response->items[i].id;
        EXPECT_EQ(response->items[i].sizeState, protocol::ApplicationUninstallItemSizeState::available);
    }
    EXPECT_EQ(response->items[2].byteCount, std::string("data of Caches/" + b).size());
}

TEST_F(UninstallInspectionTest, LeavesOutResidualItemsThatAreLinksOrNotTheUsers) {
    const auto app = fixture_.plantApplication("Foo", b);
    const auto elsewhere = fixture_.root().path() / "elsewhere";
    fsys::create_directories(elsewhere);
    fixture_.plant("Caches");
    fsys::create_directory_symlink(elsewhere, fixture_.library() / ("Caches/" + b));
    velmar::testing::writeTextFile(fixture_.library() / ("Logs/" + b + "/root-owned"), "x");  // root's

    auto response = inspect(app);
    ASSERT_TRUE(response) << response.error().displayText();
    ASSERT_EQ(response->items.size(), 1u);
    EXPECT_EQ(response->items[0].kind, ApplicationUninstallItemKind::application);
}

// Folders of the Library the user swapped for links to a folder only root may read: the names
// in that folder, planted to match, are neither candidates nor items.
TEST_F(UninstallInspectionTest, ALibraryFolderSwappedForALinkToARootOnlyFolderIsNotListed) {
    const auto app = fixture_.plantApplication("Foo", b);
    const auto rootOnly = fixture_.root().path() / "root-only";
    fsys::create_directories(rootOnly);
    fsys::permissions(rootOnly, fsys::perms::owner_all);
    const std::vector<std::string> secrets{b + ".0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.plist", b + "_secret.ips",
                                           "Foo_0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.plist"};
    for (const auto& name : secrets) {
        velmar::testing::writeTextFile(rootOnly / name, "secret");
        fixture_.giveToUser(rootOnly / name);
    }
    fixture_.plant("Preferences");
    fixture_.plant("Application Support");
    for (const auto* folder : {"Preferences/ByHost", "DiagnosticReports", "Application Support/CrashReporter"})
        fsys::create_directory_symlink(rootOnly, fixture_.library() / folder);

    auto candidates = fixture_.engine().collectCandidates(b, true);
    for (auto& more : {fixture_.engine().diagnosticReportCandidates({b}),
                       fixture_.engine().applicationSupportCandidates({"Foo"}, "Foo")})
        candidates.insert(candidates.end(), more.begin(), more.end());
    auto response = inspect(app);
    ASSERT_TRUE(response) << response.error().displayText();
    for (const auto& name : secrets) {
        for (const auto& candidate : candidates) EXPECT_NE(candidate.url.filename(), name);
        for (const auto& item : response->items) EXPECT_NE(fsys::path(item.path).filename(), name);
    }
}

TEST_F(UninstallInspectionTest, AWrappedApplicationIsNamedAfterItsOuterBundle) {
    const auto app = fixture_.plantWrappedApplication("Game", "GameClient", b);
    auto response = inspect(app);
    ASSERT_TRUE(response) << response.error().displayText();
    EXPECT_EQ(response->application.displayName, "Game");
}

struct Refusal {
    std::string name;
    std::function<fsys::path(UninstallFixture&)> prepare;
    std::string identifier;
    bool userSelected;
    HelperErrorCode code;
    std::string message;
};

class UninstallInspectionRefusalTest : public UninstallInspectionTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(UninstallInspectionRefusalTest, IsRefusedWithItsMessageAndRegistersNothing) {
    const auto& refusal = GetParam();
    const auto app = refusal.prepare(fixture_);
    auto response = inspect(app, refusal.userSelected, refusal.identifier);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().code, refusal.code) << response.error().displayText();
    EXPECT_EQ(response.error().message, refusal.message) << response.error().displayText();
    EXPECT_TRUE(fixture_.registry().userIDs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallInspectionRefusalTest,
    ::testing::Values(
        Refusal{"InvalidIdentifier", [](auto& f) { return f.plantApplication("Foo", b); }, "com.example..app", false,
                HelperErrorCode::invalidRequest, "应用 Bundle ID 无效。"},
        Refusal{"OtherIdentifier", [](auto& f) { return f.plantApplication("Foo", "com.example.Other"); }, b, false,
                HelperErrorCode::invalidRequest, "应用 Bundle ID 与请求不一致。"},
        Refusal{"ManagingApplication", [](auto& f) { return f.plantApplication("V", "COM.OSTRY.VELMA"); },
                "COM.OSTRY.VELMA", false, HelperErrorCode::invalidRequest, "不能卸载当前管理应用本体或其创建的分身。"},
        Refusal{"Relative", [](auto&) { return fsys::path("Applications/Foo.app"); }, b, false,
                HelperErrorCode::invalidRequest, "应用路径必须是绝对路径。"},
        Refusal{"SystemLocation", [](auto&) { return fsys::path("/System/Applications/Calculator.app"); }, b, false,
                HelperErrorCode::systemApplicationProtected, "不能卸载系统应用。"},
        Refusal{"Link",
                [](auto& f) {
                    auto app = f.plantApplication("Foo", b);
                    fsys::create_directory_symlink(app, f.applications() / "Link.app");
                    return f.applications() / "Link.app";
                },
                b, false, HelperErrorCode::invalidRequest, "应用目标不能是符号链接。"},
        Refusal{"OutsideTheRoots",
                [](auto& f) {
                    auto app = f.plantApplication("Foo", b);
                    fsys::rename(app, f.home() / "Foo.app");
                    return f.home() / "Foo.app";
                },
                b, false, HelperErrorCode::invalidRequest, "应用不在允许的安装目录中。"},
        // Root's application in "/Applications" is not a plain user's to remove.
        Refusal{"RootsApplicationForAUserWhoIsNoAdministrator",
                [](auto& f) {
                    auto app = f.plantApplication("Foo", b);
                    velmar::testing::chownTree(app, 0, 0);
                    return app;
                },
                b, false, HelperErrorCode::invalidRequest, "应用不在允许的安装目录中。"},
        Refusal{"ComponentOfAnotherBundle",
                [](auto& f) {
                    auto outer = f.plantApplication("Big", "com.example.Big");
                    auto inner = outer / "Contents/Helpers/Foo.app";
                    writeInfoPlist(inner / "Contents/Info.plist",
                                   {{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", b}});
                    velmar::testing::chownTree(outer, ownerUID, ownerGID);
                    return inner;
                },
                b, true, HelperErrorCode::invalidRequest, "不能单独移除应用内部的组件。"},
        Refusal{"BrokenWrapper",
                [](auto& f) {
                    auto app = f.applications() / "Game.app";
                    fsys::create_directories(app / "Wrapper/Game.app");
                    fsys::create_symlink("/Applications/Other.app", app / "WrappedBundle");
                    velmar::testing::chownTree(app, ownerUID, ownerGID);
                    return app;
                },
                b, false, HelperErrorCode::sourceUnavailable, "无法读取应用身份。"}),
    [](const auto& info) { return info.param.name; });

TEST_F(UninstallInspectionTest, AnAdministratorMayInspectRootsApplication) {
    const auto app = fixture_.plantApplication("Foo", b);
    velmar::testing::chownTree(app, 0, 0);
    fixture_.configuration.confirmsAdministrator = [] { return true; };
    fixture_.rebuild();
    auto response = inspect(app);
    ASSERT_TRUE(response) << response.error().displayText();
    auto refused = UninstallFixture(ownerUID, ownerGID);
    const auto other = refused.plantApplication("Foo", b);
    velmar::testing::chownTree(other, 0, 0);
    auto answer = refused.engine().inspect(other.string(), b, false, [] { return false; });
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().detail.value_or("").find("管理员"), std::string::npos) << answer.error().displayText();
}

}  // namespace
}  // namespace velmar::helper
