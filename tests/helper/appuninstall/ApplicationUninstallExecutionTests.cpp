// What an uninstall execution removes, in which order, and what it refuses; and the user's
// folder swaps during it never reach a folder of root's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/helper/appuninstall/UninstallTestSupport.h"
#include "tests/support/FolderSwapper.h"
#include "tests/support/ScratchVolume.h"
#include "tests/support/TreeSnapshot.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::ApplicationUninstallDeletionMode;
using protocol::ApplicationUninstallItemKind;
using protocol::HelperErrorCode;
using testing::UninstallFixture;
using velmar::testing::writeTextFile;

constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;
const std::string b = "com.example.Foo";

// The tests follow the order a client has to keep: inspect to get a plan, look up item ids in its
// answer by path, then execute that plan with the chosen ids.
class UninstallExecutionTest : public ::testing::Test {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
    // inspection the test goes on with an empty response, and its later checks fail too.
    protocol::InspectApplicationUninstallResponse inspected(const fsys::path& app) {
        auto response = fixture_.engine().inspect(app.string(), b, false, [] { return false; });
        EXPECT_TRUE(response) << response.error().displayText();
        return response ? *response : protocol::InspectApplicationUninstallResponse{};
    }
    // A path the plan lacks gives an id that no item has. An execution given it is refused as
    // naming an unknown item, so a missing item cannot pass unnoticed.
    static std::string idOf(const protocol::InspectApplicationUninstallResponse& response, const fsys::path& path) {
        for (const auto& item : response.items)
            if (item.path == path.string()) return item.id;
        return "missing:" + path.string();
    }
    auto execute(const Uuid& plan, std::vector<std::string> ids,
                 ApplicationUninstallDeletionMode mode = ApplicationUninstallDeletionMode::permanentlyDelete,
                 const CancellationCheck& isCancelled = {}) {
        return fixture_.engine().execute({plan, std::move(ids), mode}, isCancelled);
    }

    UninstallFixture fixture_{ownerUID, ownerGID};
};

TEST_F(UninstallExecutionTest, RemovesTheApplicationFirstThenEachSelectedItemWithAResultEach) {
    const auto app = fixture_.plantApplication("Foo", b);
    const auto cache = fixture_.plant("Caches/" + b);
    const auto preference = fixture_.plant("Preferences/" + b + ".plist", false);
    const auto logs = fixture_.plant("Logs/" + b);
    auto response = inspected(app);
    // The application is named last here but must come first in the results. The other two keep
    // the order of the request, preference before cache.
    auto results = execute(response.planID, {idOf(response, preference), idOf(response, cache), "application"});
    ASSERT_TRUE(results) << results.error().displayText();
    ASSERT_EQ(results->size(), 3u);
    EXPECT_EQ((*results)[0].itemID, "application");
    EXPECT_EQ((*results)[1].itemID, idOf(response, preference));
    EXPECT_EQ((*results)[2].itemID, idOf(response, cache));
    for (const auto& result : *results) EXPECT_TRUE(result.removed) << result.failure->displayText();
    EXPECT_FALSE(fsys::exists(app));
    EXPECT_FALSE(fsys::exists(cache));
    EXPECT_FALSE(fsys::exists(preference));
    EXPECT_TRUE(fsys::exists(logs));  // not selected
    // The plan is used up.
    auto again = execute(response.planID, {"application"});
    // The plan is gone once executed, so a repeated request is answered as if it had never existed
    // and cannot remove anything a second time.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "卸载计划不存在或不属于当前用户。");
}

// A caller that stopped waiting cancels: the item being removed is finished, the rest stay
// and are answered as cancelled, so the caller can tell what went.
TEST_F(UninstallExecutionTest, ACancelStopsBetweenItemsAndTheAnswerSaysWhatWent) {
    const auto app = fixture_.plantApplication("Foo", b);
    const auto cache = fixture_.plant("Caches/" + b);
    const auto logs = fixture_.plant("Logs/" + b);
    auto response = inspected(app);
    // Asked before each item: the cancel comes while the first residual item is removed.
    int asked = 0;
    // The check is asked once before each item: 1 for the application and 2 for the cache let them
    // go, and 3 > 2 cancels before the logs.
    auto results = execute(response.planID, {"application", idOf(response, cache), idOf(response, logs)},
                           ApplicationUninstallDeletionMode::permanentlyDelete, [&] { return ++asked > 2; });
    // A cancel is not a failed execution: the call succeeds with one result for each item, and
    // only the items not reached carry the failure.
    ASSERT_TRUE(results) << results.error().displayText();
    ASSERT_EQ(results->size(), 3u);
    EXPECT_TRUE(results->at(0).removed);
    EXPECT_TRUE(results->at(1).removed);
    EXPECT_FALSE(results->at(2).removed);
    ASSERT_TRUE(results->at(2).failure);
    EXPECT_EQ(results->at(2).failure->code, HelperErrorCode::cancelled);
    EXPECT_EQ(results->at(2).failure->detail, logs.string());
    EXPECT_FALSE(fsys::exists(app));
    EXPECT_FALSE(fsys::exists(cache));
    EXPECT_TRUE(fsys::exists(logs));

    // Cancelled before anything went: everything stays, every item answered as cancelled.
    const auto second = fixture_.plantApplication("Bar", b);
    // The first plan is used up, so this part needs a new application and its own inspection.
    auto other = inspected(second);
    results = execute(other.planID, {"application"}, ApplicationUninstallDeletionMode::permanentlyDelete,
                      [] { return true; });
    ASSERT_TRUE(results) << results.error().displayText();
    ASSERT_EQ(results->size(), 1u);
    EXPECT_FALSE(results->at(0).removed);
    EXPECT_EQ(results->at(0).failure->code, HelperErrorCode::cancelled);
    EXPECT_TRUE(fsys::exists(second));
}

TEST_F(UninstallExecutionTest, AWrappedApplicationIsRemoved) {
    // The path inspected and removed is the outer "Game.app", so its disappearance means that the
    // inner bundle and the link went with it.
    const auto app = fixture_.plantWrappedApplication("Game", "GameClient", b);
    auto response = inspected(app);
    auto results = execute(response.planID, {"application"});
    ASSERT_TRUE(results) << results.error().displayText();
    EXPECT_TRUE(results->at(0).removed);
    EXPECT_FALSE(fsys::exists(app));
}

TEST_F(UninstallExecutionTest, ATargetReplacedAfterTheInspectionIsRefusedAndNothingIsRemoved) {
    const auto app = fixture_.plantApplication("Foo", b);
    const auto cache = fixture_.plant("Caches/" + b);
    auto response = inspected(app);
    fsys::rename(cache, cache.string() + ".old");  // kept, so its inode is not reused
    // The same path and the same contents, but another folder: only the identity recorded by the
    // inspection tells them apart.
    fixture_.plant("Caches/" + b);
    auto results = execute(response.planID, {"application", idOf(response, cache)});
    // The whole request is refused though only the cache changed. The identities of the chosen
    // items are checked before the first removal, or the application, which goes first, would
    // already be gone.
    ASSERT_FALSE(results);
    EXPECT_EQ(results.error().message, "关联数据目标身份已变化。");
    EXPECT_TRUE(fsys::exists(app));
}

// A bind mount shares the volume: only its mount tells it from the folder it covers.
TEST_F(UninstallExecutionTest, AResidueFolderMountedOverItselfIsLeftWholeAndReported) {
    const auto app = fixture_.plantApplication("Foo", b);
    const auto mounted = fixture_.plant("Caches/" + b + "/mounted");
    // The plan's item is "Caches/com.example.Foo"; the mount point lies one level inside it, so it
    // is met only while the item's contents are gone through.
    const auto cache = mounted.parent_path();
    auto response = inspected(app);
    // Mounted only after the inspection, so the plan was made when this was still a plain folder
    // and the execution has to notice the mount itself.
    auto mount = velmar::testing::ScratchVolume::bind(mounted, mounted);
    auto results = execute(response.planID, {"application", idOf(response, cache)});
    std::optional<protocol::HelperFailure> failure;
    // The refusal may stop the whole execution or only fail the cache, whose result is at index 1
    // after the application's. Any other outcome leaves the failure empty and ends the test at the
    // assertion.
    if (!results)
        failure = results.error();
    else if (results->size() == 2)
        failure = results->at(1).failure;
    ASSERT_TRUE(failure);
    // The item's failure tells the refusal and the mount point's path.
    const auto text = failure->displayText();
    EXPECT_NE(text.find("卸载目标跨越了未授权设备边界。"), std::string::npos) << text;
    EXPECT_NE(text.find((cache / "mounted").string()), std::string::npos) << text;
    // The mount shows the same folder it covers, so a file deleted through the mount would be
    // missing here.
    EXPECT_EQ(velmar::testing::readTextFile(mounted / "inside"), "data of Caches/" + b + "/mounted");
}

TEST_F(UninstallExecutionTest, RefusesBadRequestsBeforeTouchingThePlan) {
    const auto app = fixture_.plantApplication("Foo", b);
    const auto cache = fixture_.plant("Caches/" + b);
    auto response = inspected(app);
    struct Case {
        std::vector<std::string> ids;
        ApplicationUninstallDeletionMode mode;
        std::string message;
    };
    const std::vector<Case> cases{
        {{"application"}, ApplicationUninstallDeletionMode::moveToTrash, "当前版本不再支持移动到废纸篓。"},
        {{}, ApplicationUninstallDeletionMode::permanentlyDelete, "卸载项目选择无效。"},
        {{"application", "application"}, ApplicationUninstallDeletionMode::permanentlyDelete, "卸载项目选择无效。"},
        {{idOf(response, cache)}, ApplicationUninstallDeletionMode::permanentlyDelete, "卸载请求必须包含应用本体。"},
        {{"application", "unknown"}, ApplicationUninstallDeletionMode::permanentlyDelete, "卸载计划包含未知项目。"},
    };
    // All cases use one plan. If a refusal used it up, the next case would get the message for a
    // plan that does not exist. The empty choice also lacks the application, yet is answered as an
    // invalid choice, so that check comes first.
    for (const auto& c : cases) {
        auto results = execute(response.planID, c.ids, c.mode);
        ASSERT_FALSE(results);
        EXPECT_EQ(results.error().message, c.message);
    }
    // The request itself is now valid, and the refusal comes from the running application. This
    // also shows that the plan outlived the bad requests and the rebuild.
    fixture_.running = true;
    fixture_.rebuild();
    auto running = execute(response.planID, {"application"});
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error().code, HelperErrorCode::applicationRunning);
    // A plan 300 seconds old has expired. The clock moves without a rebuild, and the application
    // still counts as running, so the answer also shows that expiry is checked before that.
    fixture_.clockSeconds += 300;
    auto expired = execute(response.planID, {"application"});
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().code, HelperErrorCode::uninstallPlanExpired);
    EXPECT_TRUE(fsys::exists(app));
}

// An application that cannot be removed keeps its data: each data item is answered as not
// handled, and stays on disk.
TEST_F(UninstallExecutionTest, AnApplicationThatCannotGoLeavesEveryDataItemAsItWas) {
    const auto app = fixture_.plantApplication("Foo", b);
    const auto cache = fixture_.plant("Caches/" + b);
    const auto preference = fixture_.plant("Preferences/" + b + ".plist", false);
    const auto stuck = app / "Contents/Resources/stuck";
    writeTextFile(stuck, "kept by the file system");
    auto response = inspected(app);
    // The immutable flag stops even root from deleting the file, which makes the application's
    // removal fail. The exit status is asserted because, on a file system without the flag, the
    // removal would succeed and the test would prove nothing.
    ASSERT_EQ(std::system(("chattr +i '" + stuck.string() + "'").c_str()), 0);
    auto results = execute(response.planID, {"application", idOf(response, cache), idOf(response, preference)});
    // Cleared before the results are checked: a failed ASSERT leaves the test at once, and a flag
    // still set would keep the file from being cleaned up.
    ASSERT_EQ(std::system(("chattr -i '" + stuck.string() + "'").c_str()), 0);
    ASSERT_TRUE(results) << results.error().displayText();
    ASSERT_EQ(results->size(), 3u);
    EXPECT_FALSE((*results)[0].removed);
    ASSERT_TRUE((*results)[0].failure);
    // Both data items must carry the same failure and differ only in the path in its detail, so a
    // caller can tell that they were never tried.
    for (const auto& [result, path] : {std::pair{(*results)[1], cache}, std::pair{(*results)[2], preference}}) {
        EXPECT_FALSE(result.removed);
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(*result.failure, (protocol::HelperFailure{HelperErrorCode::uninstallFailed,
                                                            "应用本体卸载失败，未处理关联数据。", path.string(), {}}));
    }
    EXPECT_TRUE(fsys::exists(cache / "inside"));
    EXPECT_TRUE(fsys::exists(preference));
    EXPECT_TRUE(fsys::exists(stuck));
}

// Checked last before anything is removed: another request took the plan meanwhile.
TEST_F(UninstallExecutionTest, APlanAnotherRequestTookMeanwhileIsRefusedWithNothingRemoved) {
    const auto app = fixture_.plantApplication("Foo", b);
    const auto cache = fixture_.plant("Caches/" + b);
    auto response = inspected(app);
    const Uuid plan = response.planID;
    // The running check serves as the moment between finding the plan and taking it. The callback
    // takes the plan there, as a competing request would, so the execution's own take comes too
    // late. It is installed after the inspection, so only the execution meets it.
    fixture_.configuration.isApplicationRunning = [&](const fsys::path&) -> EngineResult<bool> {
        EXPECT_TRUE(fixture_.registry().take(ownerUID, plan));  // the other request's
        return false;
    };
    fixture_.rebuild();
    auto results = execute(plan, {"application", idOf(response, cache)});
    ASSERT_FALSE(results);
    // The message differs from the one for an unknown plan, because this plan was still found when
    // the request began.
    EXPECT_EQ(results.error(), (protocol::HelperFailure{HelperErrorCode::invalidRequest,
                                                        "卸载计划已过期或正在由其他请求执行。", {}, {}}));
    EXPECT_TRUE(fsys::exists(app / "Contents/Info.plist"));
    EXPECT_TRUE(fsys::exists(cache / "inside"));
}

// Data the inspection could not read for want of disk access is never removed blind.
TEST_F(UninstallExecutionTest, DataThatNeededDiskAccessIsRefusedBeforeAnythingIsRemoved) {
    const auto app = fixture_.plantApplication("Foo", b);
    const auto cache = fixture_.plant("Caches/" + b);
    // Every listing of a folder fails for want of permission. It is set before the inspection,
    // which still succeeds and lists the cache, so it is left to the execution to refuse.
    fixture_.configuration.directoryEntryIterator = [](int, const auto&, const auto&) -> SecureFileOperations::Result<bool> {
        return unexpected(protocol::HelperFailure{HelperErrorCode::diskAccessPermissionRequired, "需要磁盘访问权限。", {}, {}});
    };
    fixture_.rebuild();
    auto response = inspected(app);
    auto results = execute(response.planID, {"application", idOf(response, cache)});
    ASSERT_FALSE(results);
    // The iterator's failure has no detail; the cache's path is added on the way, so the user
    // learns which item needs the access.
    EXPECT_EQ(results.error(), (protocol::HelperFailure{HelperErrorCode::diskAccessPermissionRequired,
                                                        "需要磁盘访问权限。", cache.string(), {}}));
    EXPECT_TRUE(fsys::exists(app / "Contents/Info.plist"));
    EXPECT_TRUE(fsys::exists(cache / "inside"));
}

TEST(ApplicationUninstallRace, TheCanaryOfRootSurvivesEveryExecutionWhileTheUserSwapsFoldersForLinks) {
    auto user = velmar::testing::testUser();
    ASSERT_TRUE(user) << velmar::testing::missingTestUser;
    // The swappers work as this user, so the fixture's tree has to belong to it and not to the
    // fixed ids used above.
    UninstallFixture fixture(user->uid, user->gid);
    const auto canary = fixture.root().path() / "canary";
    // The canary's files have the same names, "file-0" to "file-29", as those in the swapped
    // folders. A removal led through a link would find the names it expects and delete them here.
    for (int i = 0; i < 30; ++i) writeTextFile(canary / "sub" / ("file-" + std::to_string(i)), "root's");
    const auto canaryBefore = velmar::testing::TreeSnapshot::of(canary);

    // Ends after three seconds or 40 rounds, whichever comes first. The time is checked only
    // between rounds, so a round that has begun is finished.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::uint64_t swaps = 0;
    int rounds = 0;
    while (std::chrono::steady_clock::now() < deadline && rounds < 40) {
        ++rounds;
        const auto app = fixture.plantApplication("Foo", b);
        const auto cache = fixture.library() / "Caches" / b;
        for (int i = 0; i < 30; ++i) {
            writeTextFile(cache / "swapped" / ("file-" + std::to_string(i)), "x");
            writeTextFile(app / "Contents/Resources/swapped" / ("file-" + std::to_string(i)), "x");
        }
        // The swapper trades the names "swapped" and "decoy", so during the execution "swapped" is
        // at times a folder of the user's and at times this link into the canary.
        fsys::create_directory_symlink(canary / "sub", cache / "decoy");
        fsys::create_directory_symlink(canary / "sub", app / "Contents/Resources/decoy");
        fixture.giveToUser(cache);
        velmar::testing::chownTree(app, user->uid, user->gid);
        // Inspected before the swapping starts, so each round has a valid plan, and the race falls
        // on the execution alone.
        auto inspected = fixture.engine().inspect(app.string(), b, false, [] { return false; });
        ASSERT_TRUE(inspected) << inspected.error().displayText();
        std::vector<std::string> ids;
        for (const auto& item : inspected->items) ids.push_back(item.id);
        {
            // Both swappers run only within this block, one in the data and one in the bundle. The
            // execution's result is ignored, since it may rightly succeed or refuse depending on
            // when a swap falls; what counts is the canary.
            velmar::testing::FolderSwapper inCache(*user, cache / "swapped", cache / "decoy");
            velmar::testing::FolderSwapper inApp(*user, app / "Contents/Resources/swapped",
                                                 app / "Contents/Resources/decoy");
            (void)fixture.engine().execute({inspected->planID, ids, ApplicationUninstallDeletionMode::permanentlyDelete});
            swaps += inCache.stop() + inApp.stop();
        }
        // Compared after both swappers have stopped and in every round, so damage is reported with
        // the round that did it.
        ASSERT_TRUE(velmar::testing::TreeSnapshot::of(canary).changesSince(canaryBefore).empty()) << "round " << rounds;
        std::error_code ignored;
        // A refused or partial removal leaves files behind, and a "decoy" still there would make
        // the next round's link creation fail. remove_all deletes a link itself and not what it
        // points to, so this cleanup cannot touch the canary.
        fsys::remove_all(cache, ignored);
        fsys::remove_all(app, ignored);
    }
    std::printf("application uninstall race: %d rounds, %llu swaps\n", rounds, static_cast<unsigned long long>(swaps));
    // Without a single swap there was no race, and an unharmed canary would prove nothing.
    EXPECT_GT(swaps, 0u);
}

}  // namespace
}  // namespace velmar::helper
