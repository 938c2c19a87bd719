// The clone deletion engine in this process: what an inspection lists and refuses, and what
// an execution removes, refuses and leaves alone.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/helper/clonedeletion/DeletionTestSupport.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"
#include "platform/system/SystemTools.h"
#include "tests/support/ScratchVolume.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::CloneDeletionIdentity;
using protocol::CloneDeletionItemKind;
using protocol::CloneDeletionItemSizeState;
using protocol::CloneDeletionPlanItem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using testing::DeletionFixture;
using velmar::testing::writeTextFile;

constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;

// GoogleTest builds a new object for each test, so folders, clock and registered plans do not
// carry over from one test to the next.
class CloneDeletionTest : public ::testing::Test {
protected:
    EngineResult<protocol::InspectCloneDeletionResponse> inspect() { return fixture_.engine().inspect(fixture_.request()); }
    // A fatal assertion cannot be used in a function that returns a value. A failed inspection is
    // therefore recorded and answered with an empty response, and the test runs on, so callers
    // check the number of items before they index into them.
    protocol::InspectCloneDeletionResponse inspected() {
        auto response = inspect();
        EXPECT_TRUE(response.hasValue()) << response.error().displayText();
        return response.hasValue() ? *response : protocol::InspectCloneDeletionResponse{};
    }
    EngineResult<std::vector<protocol::CloneDeletionItemResult>> execute(const Uuid& planID) {
        return fixture_.engine().execute({planID});
    }
    // Keeps the order of the response, so that comparing the result also checks the order of the
    // items.
    static std::vector<std::string> pathsOf(const protocol::InspectCloneDeletionResponse& response) {
        std::vector<std::string> paths;
        for (const auto& item : response.items) paths.push_back(item.path);
        return paths;
    }

    DeletionFixture fixture_{ownerUID, ownerGID};
    // Initialised from fixture_, so it has to stay declared after it.
    const std::string b = fixture_.b();
};

// --- Inspection -------------------------------------------------------------------------------

TEST_F(CloneDeletionTest, ListsEveryFamilyOfTheClonesDataInOrderWithSizes) {
    fixture_.plantClone("工作分身");
    const auto uuid = "0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9";
    const std::vector<std::string> planted{
        "Containers/" + b + "/Data", "Caches/" + b, "Cookies/" + b, "Application Support/" + b,
    };
    for (const auto& relative : planted) fixture_.plant(relative);
    // Passing false plants a file at the path itself, where the default makes a folder with
    // content.
    fixture_.plant("Preferences/" + b + ".plist", false);
    fixture_.plant("Cookies/" + b + ".binarycookies", false);
    fixture_.plant("Preferences/ByHost/" + b + "." + uuid + ".plist", false);
    // Missing from the expected list below: the part between the identifier and ".plist" has to be
    // a UUID.
    fixture_.plant("Preferences/ByHost/" + b + ".not-a-uuid.plist", false);
    // The upper-case extension is expected in the result, so the extension is matched without
    // regard to case.
    fixture_.plant("DiagnosticReports/" + b + "_2024-05-01-101010_host.IPS", false);
    fixture_.plant("DiagnosticReports/" + b + "-2024.crash", false);
    // The identifier is followed by "7" rather than by "_" or "-", so a bare prefix match would
    // take this report too.
    fixture_.plant("DiagnosticReports/" + b + "7_2024.ips", false);  // another clone's
    // The name fits but the extension is not one of a report, so this file is not expected either.
    fixture_.plant("DiagnosticReports/" + b + ".txt", false);
    const auto darwinCache = fixture_.plantDarwinRoot("xy", "zzz", "C");
    fixture_.plantDarwinRoot("xy", "zzz", "T");
    writeTextFile(darwinCache / b / "cache.db", "12345");
    fixture_.giveToUser(darwinCache / b);
    const auto foreign = fixture_.darwinRoot() / "xy/root-owned/C";  // not the user's folder
    // Nothing hands this tree to the user, so it stays with the test process and must not show up.
    writeTextFile(foreign / b / "x", "x");

    auto response = inspected();
    EXPECT_EQ(response.clone, (CloneDeletionIdentity{fixture_.identity().id, fixture_.identity().shortID, b, "工作分身"}));
    EXPECT_FALSE(response.isCloneRunning);
    // A plan lives for 300 seconds, counted from the fixture's own clock, which makes an exact
    // comparison possible.
    EXPECT_EQ(response.expiresAt.secondsSinceReferenceDate, fixture_.clockSeconds + 300);
    const auto library = fixture_.library();
    std::vector<std::string> expected{
        fixture_.cloneFolder().string(),
        (library / ("Containers/" + b + "/Data")).string(),
        (library / ("Preferences/" + b + ".plist")).string(),
        (library / ("Caches/" + b)).string(),
        (library / ("Cookies/" + b)).string(),
        (library / ("Cookies/" + b + ".binarycookies")).string(),
        (library / ("Application Support/" + b)).string(),
        (library / ("Preferences/ByHost/" + b + "." + uuid + ".plist")).string(),
    };
    // Reports come in listing order.
    const auto reports = pathsOf(response);
    for (const auto& report : {b + "_2024-05-01-101010_host.IPS", b + "-2024.crash"})
        EXPECT_NE(std::find(reports.begin(), reports.end(), (library / "DiagnosticReports" / report).string()),
                  reports.end());
    // Eight paths are listed above. Two reports and one darwin cache folder make eleven; the "T"
    // folder holds nothing of the clone and adds none. The assertion is fatal because the
    // iterators below reach up to position 10.
    ASSERT_EQ(response.items.size(), expected.size() + 3);
    // The order of the two reports depends on the directory listing, so positions 8 and 9 are
    // copied from the response itself. The loop above has already shown that both names are in it.
    expected.insert(expected.end(), reports.begin() + 8, reports.begin() + 10);
    expected.push_back((darwinCache / b).string());
    EXPECT_EQ(pathsOf(response), expected);

    // Index 3 follows from the family order: clone folder, container, preference, cache. The
    // item's id is its kind, a colon and the path, and its size is that of the one file's text.
    const auto& cache = response.items[3];
    EXPECT_EQ(cache, (CloneDeletionPlanItem{"cache:" + (library / ("Caches/" + b)).string(), CloneDeletionItemKind::cache,
                                            (library / ("Caches/" + b)).string(),
                                            std::string("data of Caches/" + b).size(),
                                            CloneDeletionItemSizeState::available}));
    EXPECT_EQ(response.items.back().kind, CloneDeletionItemKind::darwinCache);
    EXPECT_EQ(response.items.back().byteCount, 5u);
    EXPECT_EQ(response.items[0].kind, CloneDeletionItemKind::managedClone);
}

TEST_F(CloneDeletionTest, WithNothingThereAnEmptyPlanIsMadeUnderTheBundleIdentifier) {
    auto response = inspected();
    EXPECT_TRUE(response.items.empty());
    // No clone folder means no manifest to take a display name from, so the bundle identifier
    // stands in.
    EXPECT_EQ(response.clone.displayName, b);
    // An empty plan is registered like any other and can be executed later.
    EXPECT_EQ(fixture_.registry().lookup(ownerUID, response.planID).outcome, PlanLookupOutcome::found);
}

TEST_F(CloneDeletionTest, AFolderThatCannotBeCountedInFullHasNoSize) {
    auto deep = fixture_.plant("Caches/" + b);
    // 260 nested folders are more than the size count follows. The item must still be listed, with
    // its size marked unavailable instead of a partial sum.
    for (int level = 0; level < 260; ++level) deep /= "d";
    fsys::create_directories(deep);
    writeTextFile(deep / "file", "far down");
    auto response = inspected();
    ASSERT_EQ(response.items.size(), 1u);
    EXPECT_EQ(response.items[0].sizeState, CloneDeletionItemSizeState::unavailable);
    EXPECT_FALSE(response.items[0].byteCount.has_value());
}

// Each case starts from the fixture's valid request and alters it, so a refusal can be traced to
// that one change.
struct IdentityCase {
    const char* name;
    std::function<void(protocol::InspectCloneDeletionRequest&)> alter;
};

// CloneDeletionTest already derives from ::testing::Test. WithParamInterface adds the parameter
// without bringing in a second Test base, which TestWithParam would do.
class InspectionIdentityTest : public CloneDeletionTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(InspectionIdentityTest, AnInconsistentRequestIsRefusedAndRegistersNothing) {
    auto request = fixture_.request();
    GetParam().alter(request);
    auto response = fixture_.engine().inspect(request);
    ASSERT_FALSE(response.hasValue());
    EXPECT_EQ(response.error(), (HelperFailure{HelperErrorCode::invalidRequest, "分身技术标识无效。", {}, {}}));
    // No user has a plan, so the refusal came before anything was registered.
    EXPECT_TRUE(fixture_.registry().userIDs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, InspectionIdentityTest,
    ::testing::Values(
        IdentityCase{"UpperCaseShortID",
                     [](auto& r) {
                         for (auto& c : r.shortID) c = static_cast<char>(std::toupper(c));
                         // The bundle identifier is rebuilt from the altered short ID so that the
                         // two fields agree. Otherwise their mismatch could be the reason for the
                         // refusal, and the letter case would go untested.
                         r.bundleIdentifier = "com.ostry.velma.clone." + r.shortID;
                     }},
        IdentityCase{"ShortIDOfAnotherClone",
                     [](auto& r) {
                         // Well formed and matched by the bundle identifier below, but not the
                         // short ID that belongs to the request's clone ID.
                         r.shortID = "0123456789abcdef";
                         r.bundleIdentifier = "com.ostry.velma.clone." + r.shortID;
                     }},
        IdentityCase{"OtherBundlePrefix", [](auto& r) { r.bundleIdentifier = "com.example.clone." + r.shortID; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The planted entry is the only candidate in its test, and the error must name its path as the
// detail along with the message given here.
struct RefusalCase {
    const char* name;
    std::function<fsys::path(const DeletionFixture&)> plant;  // gives the refused path
    std::string message;
};

class InspectionRefusalTest : public CloneDeletionTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InspectionRefusalTest, RefusesTheWholeInspection) {
    const auto path = GetParam().plant(fixture_);
    auto response = inspect();
    ASSERT_FALSE(response.hasValue());
    EXPECT_EQ(response.error(), (HelperFailure{HelperErrorCode::invalidRequest, GetParam().message, path.string(), {}}));
    EXPECT_TRUE(fixture_.registry().userIDs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, InspectionRefusalTest,
    ::testing::Values(
        RefusalCase{"ALink",
                    [](const DeletionFixture& f) {
                        // The link points to a real folder, so following it would succeed. It is
                        // the link itself that is refused.
                        fsys::create_directories(f.library() / "Caches");
                        fsys::create_directory_symlink(f.root().path(), f.library() / "Caches" / f.b());
                        return f.library() / "Caches" / f.b();
                    },
                    "拒绝处理符号链接。"},
        RefusalCase{"AFifo",
                    [](const DeletionFixture& f) {
                        // The FIFO bears the exact name of the clone's preference file. It is not
                        // handed to the user, yet the message is about its type, so the type is
                        // judged before the owner.
                        fsys::create_directories(f.library() / "Preferences");
                        ::mkfifo((f.library() / "Preferences" / (f.b() + ".plist")).c_str(), 0600);
                        return f.library() / "Preferences" / (f.b() + ".plist");
                    },
                    "分身数据类型无效。"},
        RefusalCase{"AnotherOwnersFolder",
                    [](const DeletionFixture& f) {
                        // Left with the test process as owner on purpose; name, place and type are
                        // otherwise those of genuine clone data.
                        writeTextFile(f.library() / "Logs" / f.b() / "x", "root's");
                        return f.library() / "Logs" / f.b();
                    },
                    "分身数据所有者无效。"},
        RefusalCase{"AFolderOnTheWayLeadingOutside",
                    [](const DeletionFixture& f) {
                        // The clone's folder here is a real one and goes to the user below, so
                        // checks on the last path component pass. The link sits one level higher,
                        // at "WebKit", and only resolving the whole path shows that it leaves the
                        // Library.
                        writeTextFile(f.root().path() / "outside" / f.b() / "x", "outside");
                        velmar::testing::chownTree(f.root().path() / "outside", ownerUID, ownerGID);
                        fsys::create_directories(f.library());
                        fsys::create_directory_symlink(f.root().path() / "outside", f.library() / "WebKit");
                        return f.library() / "WebKit" / f.b();
                    },
                    "分身数据路径越界。"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Execution --------------------------------------------------------------------------------

TEST_F(CloneDeletionTest, RemovesWhatThePlanRecordedOnceAndThenThePlanIsGone) {
    fixture_.plantClone();
    const auto cache = fixture_.plant("Caches/" + b);
    const auto preference = fixture_.plant("Preferences/" + b + ".plist", false);
    const auto darwin = fixture_.plantDarwinRoot("ab", "cd", "T") / b;
    writeTextFile(darwin / "x", "x");
    fixture_.giveToUser(darwin);
    const auto response = inspected();
    // The clone folder, the cache, the preference file and the darwin folder. The loop below
    // relies on the results coming back in this same order.
    ASSERT_EQ(response.items.size(), 4u);

    auto results = execute(response.planID);
    ASSERT_TRUE(results.hasValue()) << results.error().displayText();
    ASSERT_EQ(results->size(), 4u);
    for (std::size_t i = 0; i < results->size(); ++i) {
        EXPECT_EQ((*results)[i], (protocol::CloneDeletionItemResult{response.items[i].id, response.items[i].kind, true,
                                                                    std::nullopt}));
    }
    for (const auto& path : {fixture_.cloneFolder(), cache, preference, darwin}) EXPECT_FALSE(fsys::exists(path));
    // Only the clone's own entry goes; the shared folder that held it stays.
    EXPECT_TRUE(fsys::exists(fixture_.library() / "Caches"));
    // The desktop forgets the removed clone.
    const std::vector<std::string> forget{std::string(tool::launchctl), "asuser", std::to_string(ownerUID),
                                          "--time-limit", "60", std::string(tool::lsregister), "-u",
                                          (fixture_.cloneFolder() / "Clone.app").string()};
    // Kept in a variable because the iterator from find() and the end() compared with it must
    // belong to the same container.
    auto calls = fixture_.toolCalls();
    EXPECT_NE(std::ranges::find(calls, forget), calls.end());

    // A successful execution uses the plan up, so the second attempt is answered like one with an
    // unknown plan ID.
    auto again = execute(response.planID);
    ASSERT_FALSE(again.hasValue());
    EXPECT_EQ(again.error(), (HelperFailure{HelperErrorCode::invalidRequest, "分身删除计划不存在或已执行。", {}, {}}));
}

TEST_F(CloneDeletionTest, AnExpiredPlanIsRefusedOnceAsExpiredThenAsMissing) {
    fixture_.plantClone();
    const auto response = inspected();
    // Exactly the lifetime of a plan: made at t, it expires at t + 300 and is already refused at
    // that very second.
    fixture_.clockSeconds += 300;
    auto expired = execute(response.planID);
    ASSERT_FALSE(expired.hasValue());
    EXPECT_EQ(expired.error(),
              (HelperFailure{HelperErrorCode::uninstallPlanExpired, "分身删除计划已过期，请重新检查。", {}, {}}));
    // The refusal above has dropped the plan, so the second attempt no longer learns that it had
    // expired.
    EXPECT_EQ(execute(response.planID).error().message, "分身删除计划不存在或已执行。");
    EXPECT_TRUE(fsys::exists(fixture_.cloneFolder()));
}

TEST_F(CloneDeletionTest, AnotherUsersOrAnotherHomesPlanIsRefused) {
    fixture_.plantClone();
    const auto response = inspected();
    // Plans are looked up by user ID. Another user gets the same answer as for a plan that never
    // existed, which does not reveal that there is one.
    auto otherUser = fixture_.engineFor(fixture_.home(), ownerUID + 1);
    EXPECT_EQ(otherUser.execute({response.planID}).error().message, "分身删除计划不存在或已执行。");
    // Same user, so the plan is found, but it records a different home. The refusal must leave it
    // registered, as the last line of the test shows by executing it.
    auto otherHome = fixture_.engineFor(fixture_.root().path() / "elsewhere", ownerUID);
    EXPECT_EQ(otherHome.execute({response.planID}).error(),
              (HelperFailure{HelperErrorCode::invalidRequest, "分身删除计划不属于当前用户。", {}, {}}));
    EXPECT_TRUE(fsys::exists(fixture_.cloneFolder()));
    EXPECT_TRUE(execute(response.planID).hasValue());  // still there for its owner
}

TEST_F(CloneDeletionTest, ATargetReplacedAfterTheInspectionStopsEverythingBeforeAnyRemoval) {
    fixture_.plantClone();
    const auto cache = fixture_.plant("Caches/" + b);
    const auto response = inspected();
    // Renaming keeps the old folder in existence, so its inode number cannot be reused for the new
    // one. Had it been deleted, the replacement might have received the same number and passed for
    // the original.
    fsys::rename(cache, fixture_.library() / "Caches/old");
    fixture_.plant("Caches/" + b);  // a new folder of the same name

    auto results = execute(response.planID);
    ASSERT_FALSE(results.hasValue());
    EXPECT_EQ(results.error(), (HelperFailure{HelperErrorCode::invalidRequest, "分身数据在检查后发生变化，请重新检查。",
                                              cache.string(), {}}));
    // The clone folder stands before the cache in the plan and is still complete, so all targets
    // are checked before the first removal.
    EXPECT_TRUE(fsys::exists(fixture_.cloneFolder() / "UserData/state"));
    EXPECT_TRUE(fsys::exists(cache / "inside"));
    // A changed target does not use up the plan; it stays registered after the refusal.
    EXPECT_EQ(fixture_.registry().lookup(ownerUID, response.planID).outcome, PlanLookupOutcome::found);
}

TEST_F(CloneDeletionTest, WhatAppearedAfterTheInspectionIsLeftAlone) {
    const auto logs = fixture_.plant("Logs/" + b);
    const auto response = inspected();
    ASSERT_EQ(response.items.size(), 1u);
    fixture_.plantClone();                              // a clone folder made since
    const auto cache = fixture_.plant("Caches/" + b);  // a known data path made since

    // Execution works from the targets recorded in the plan and does not search again, so the
    // single logs item is all it handles.
    auto results = execute(response.planID);
    ASSERT_TRUE(results.hasValue()) << results.error().displayText();
    EXPECT_EQ(results->size(), 1u);
    EXPECT_FALSE(fsys::exists(logs));
    EXPECT_TRUE(fsys::exists(fixture_.cloneFolder() / "UserData/state"));
    EXPECT_TRUE(fsys::exists(cache / "inside"));
}

TEST_F(CloneDeletionTest, ATargetGoneMeanwhileCountsAsRemovedAndAnEmptyPlanIsTaken) {
    const auto cache = fixture_.plant("Caches/" + b);
    const auto response = inspected();
    // Takes away the parent too, so the target cannot even be looked up in its folder. That still
    // has to count as removed rather than as a failure.
    fsys::remove_all(fixture_.library() / "Caches");
    auto results = execute(response.planID);
    ASSERT_TRUE(results.hasValue()) << results.error().displayText();
    EXPECT_TRUE(results->at(0).removed);

    const auto empty = inspected();
    auto none = execute(empty.planID);
    ASSERT_TRUE(none.hasValue());
    EXPECT_TRUE(none->empty());
    // Both plans were executed, the empty one included, so none is left for any user.
    EXPECT_TRUE(fixture_.registry().userIDs().empty());
}

TEST_F(CloneDeletionTest, AFailedExecutionKeepsThePlanForAnotherTry) {
    fixture_.plantClone();
    const auto cache = fixture_.plant("Caches/" + b);
    writeTextFile(cache / "stuck", "x");
    // The file was written after the folder had been handed over, so ownership is given once more.
    fixture_.giveToUser(cache);
    const auto response = inspected();
    {
        // Lives in a block of its own: the file must be removable again before the second attempt.
        testing::ImmutableWhileAlive stuck(cache / "stuck");
        auto failed = execute(response.planID);
        ASSERT_FALSE(failed.hasValue());
        EXPECT_EQ(failed.error().code, HelperErrorCode::unsupportedStructure) << failed.error().displayText();
        EXPECT_FALSE(fsys::exists(fixture_.cloneFolder()));  // gone before the data
    }
    // The same plan ID works again because the failure did not use it up.
    auto results = execute(response.planID);
    ASSERT_TRUE(results.hasValue()) << results.error().displayText();
    // The clone folder went in the first attempt. Being gone, it counts as removed now, so both
    // items are reported.
    EXPECT_EQ(results->size(), 2u);
    EXPECT_FALSE(fsys::exists(cache));
}

TEST_F(CloneDeletionTest, RemovalStopsAtAVolumeMountedInsideATarget) {
    const auto cache = fixture_.plant("Caches/" + b);
    const auto volume = cache / "volume";
    fsys::create_directories(volume);
    fixture_.giveToUser(volume);
    const auto response = inspected();
    // Mounted after the inspection and below the target: the target's own device and inode are as
    // recorded, and the other volume is met only while its content is being removed. Where
    // mounting is not permitted the test is skipped.
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a volume here";
    writeTextFile(volume / "kept", "on another volume");
    auto results = execute(response.planID);
    // Looked up before the unmount, because the file lives on the mounted volume. The assertions
    // wait until after it, so a fatal one cannot leave the volume mounted.
    const bool kept = fsys::exists(volume / "kept");
    ::umount2(volume.c_str(), MNT_DETACH);
    ASSERT_FALSE(results.hasValue());
    EXPECT_EQ(results.error().message, "卸载目标跨越了未授权设备边界。");
    EXPECT_TRUE(kept);
}

// A bind mount shares the volume: only its mount tells it from the folder it covers.
TEST_F(CloneDeletionTest, RemovalStopsAtAFolderOfATargetMountedOverItself) {
    const auto mounted = fixture_.plant("Caches/" + b + "/mounted");
    const auto response = inspected();
    // Source and target are the same folder, so its device and inode numbers stay as they were and
    // comparing them would reveal nothing.
    auto mount = velmar::testing::ScratchVolume::bind(mounted, mounted);
    auto results = execute(response.planID);
    ASSERT_FALSE(results.hasValue());
    EXPECT_EQ(results.error().message, "卸载目标跨越了未授权设备边界。");
    // The detail names the folder relative to the target being removed.
    EXPECT_EQ(results.error().detail, "mounted");
    EXPECT_EQ(velmar::testing::readTextFile(mounted / "inside"), "data of Caches/" + b + "/mounted");
}

TEST_F(CloneDeletionTest, NamesTakenFromAPlanAreCheckedBeforeAnyCall) {
    const auto cache = fixture_.plant("Caches/" + b);
    // The real device and inode go into the made-up plan, so a call that saw the name cut short
    // would find a folder matching the record.
    auto status = *fs::statPath(cache);
    // Registered directly, because an inspection takes its paths from the identifier and the
    // folders it finds, and no file name can contain a NUL.
    const auto plan = fixture_.registry().registerPlan(ownerUID, [&](const PlanStamp& stamp) {
        CloneDeletionPlan made{stamp.planID, ownerUID, ownerGID, fixture_.home().string(), fixture_.request(), {}, false,
                               {}, stamp.createdAt, stamp.expiresAt};
        // A NUL would cut the name short: a call would see the clone's cache folder.
        const std::string path = cache.string() + std::string(1, '\0') + "-of-another-clone";
        // Owner and type are also those of the real cache folder. Only the path itself is left as
        // a reason to refuse.
        made.targets.push_back({{"cache:" + path, CloneDeletionItemKind::cache, path, 0,
                                 CloneDeletionItemSizeState::available},
                                static_cast<std::uint64_t>(status.device), static_cast<std::uint64_t>(status.inode),
                                ownerUID, S_IFDIR});
        return made;
    });
    auto results = execute(plan.planID);
    ASSERT_FALSE(results.hasValue());
    EXPECT_EQ(results.error().message, "管理目录路径无效。");
    EXPECT_TRUE(fsys::exists(cache / "inside"));
}

}  // namespace
}  // namespace velmar::helper
