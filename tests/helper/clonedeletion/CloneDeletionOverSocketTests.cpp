// Clone deletion through the real daemon, asked by a signed client running as the test
// account. The daemon runs in a mount namespace of its own in which the account's home is an
// empty volume; the tests plant the clone and its data there through the daemon's view.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/shared/DeletionPlans.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/service/DaemonFixture.h"
#include "tests/support/FolderChain.h"
#include "tests/support/Sanitizer.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::CloneDeletionItemKind;
using protocol::ExecuteCloneDeletionResponse;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using protocol::HelperOperation;
using protocol::HelperResponseEnvelope;
using protocol::InspectCloneDeletionResponse;
using namespace testing;

constexpr char helperService[] = "com.ostry.velma.helper";

// Each test starts a daemon of its own and talks to it through the probe, a separate process.
// Paths come in two forms: those in requests and replies are the daemon's, and the test has to
// pass paths in the home through seen() before touching them.
class CloneDeletionOverSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = caller();
        // Returns from SetUp at once and keeps the test body from running, so user_ and daemon_
        // can be used there without a check.
        if (!user_) GTEST_SKIP() << "no test account";
        probe_ = velmar::testing::installDaemonAndKitClient(paths_, VELMAR_PROBE_EXECUTABLE);
        requests_ = paths_.resolve("/var/requests");
        fsys::create_directories(requests_);
        // The private home has to be arranged before the daemon is started below.
        velmar::testing::givePrivateHomeToDaemon(paths_, *user_);
        daemon_ = std::make_unique<velmar::testing::RunningDaemon>(paths_);
        // A random clone ID gives each test its own identifier and folder name.
        identity_ = protocol::CloneIdentity::derivedFrom(Uuid::random());
        b_ = identity_.bundleIdentifier();
    }

    // A path in the daemon's terms. Used directly by the test it would mean the account's actual
    // home, not the volume the daemon works on.
    fsys::path library() const { return user_->home / "Library"; }
    // Has to return void, since its body uses a fatal assertion.
    void plantCrashReports(std::size_t first, std::size_t count) const;
    fsys::path cloneFolder() const { return protocol::clonesRootOf(user_->home) / identity_.folderName(); }
    // A path of the user's home as the daemon sees it.
    fsys::path seen(const fsys::path& path) const { return daemon_->seen(path); }

    // A file, or a folder holding one, of the user's, with the folders on the way.
    void plant(const fsys::path& path, bool folder = true) const {
        // For a folder the data goes into a file called "inside", which tests look for later;
        // otherwise the path itself becomes the file.
        velmar::testing::writeTextFile(seen(folder ? path / "inside" : path), "data");
        // Climbs from the path up to the home, which is left as it is. For "Library/Caches/x" that
        // hands over x, Caches and Library. The path must lie below the home, or the loop would
        // never end.
        for (auto step = path; step != user_->home; step = step.parent_path())
            EXPECT_EQ(::lchown(seen(step).c_str(), user_->uid, user_->gid), 0) << step;
        // The climb covers the path and what is above it; this covers the content below it.
        velmar::testing::chownTree(seen(path), user_->uid, user_->gid);
    }
    void plantClone() const {
        protocol::HelperCloneManifest manifest;
        manifest.cloneID = identity_.id;
        manifest.shortID = identity_.shortID;
        manifest.sourceBundleIdentifier = "com.example.Sample";
        manifest.cloneBundleIdentifier = b_;
        manifest.displayName = "工作分身";
        manifest.applicationPath = (cloneFolder() / "Clone.app").string();
        // Stored as the daemon will read it: the inspection takes the clone's display name from
        // here.
        velmar::testing::writeTextFile(seen(cloneFolder() / protocol::cloneManifestFileName),
                                       textOf(*protocol::encodeLimitedJSON(manifest)));
        // Besides adding content, these calls hand over the clone folder and the folders above it,
        // which writing the manifest may have created.
        plant(cloneFolder() / "Clone.app/Contents");
        plant(cloneFolder() / "UserData");
    }

    template <class Request>
    std::string requestFile(HelperOperation operation, const Request& request) {
        // The request is encoded first and travels as the payload inside the envelope, which is
        // then encoded itself.
        protocol::HelperRequestEnvelope envelope{4, Uuid::random(), Uuid::random(), operation,
                                                 *protocol::encodeLimitedJSON(request)};
        auto file = requests_ / (Uuid::random().text() + ".json");
        // Readable by everyone, because the probe opens the file as the test account and not as
        // the user running the tests.
        velmar::testing::writeTextFile(file, textOf(*protocol::encodeLimitedJSON(envelope)), 0644);
        return file.string();
    }

    // One request on a connection of its own, as the test account.
    HelperResponseEnvelope send(const std::string& requestFile) {
        // Runs the probe anew for each call. Two calls therefore never share a connection, and a
        // plan can only pass between them inside the daemon.
        auto result = velmar::testing::runProbe(probe_, user_, {paths_.socketPath(helperService).string(), "send", requestFile});
        EXPECT_EQ(result.status, 0) << result.standardError;
        auto lines = velmar::testing::outputLines(result);
        // The probe prints one line for each reply. With no line to decode, an empty text is used,
        // so the failure is reported here instead of by indexing past the end.
        EXPECT_EQ(lines.size(), 1u);
        auto decoded = protocol::decodeLimitedJSON<HelperResponseEnvelope>(bytesOf(lines.empty() ? "" : lines[0]));
        EXPECT_TRUE(decoded);
        return decoded ? *decoded : HelperResponseEnvelope{};
    }

    EngineResult<InspectCloneDeletionResponse> inspect() {
        auto reply = send(requestFile(HelperOperation::inspectCloneDeletion,
                                      protocol::InspectCloneDeletionRequest{identity_.id, identity_.shortID, b_}));
        // A failure in the reply becomes the error of the result, so tests can compare it as they
        // would the engine's own.
        if (reply.failure) return unexpected(*reply.failure);
        return *protocol::decodeLimitedJSON<InspectCloneDeletionResponse>(reply.payload.value_or(Bytes{}));
    }
    // Whether the daemon answers a status call of a client of its own.
    bool answersStatus() {
        auto result = velmar::testing::runProbe(probe_, user_, {paths_.socketPath(helperService).string(), "status", "4"});
        auto lines = velmar::testing::outputLines(result);
        // Anything unexpected counts as no answer and is returned as false, leaving it to the
        // caller to report.
        if (result.status != 0 || lines.size() != 1) return false;
        auto reply = protocol::decodeLimitedJSON<HelperResponseEnvelope>(bytesOf(lines[0]));
        return reply && !reply->failure && reply->payload;
    }

    EngineResult<ExecuteCloneDeletionResponse> execute(const Uuid& planID) {
        auto reply = send(requestFile(HelperOperation::executeCloneDeletion, protocol::ExecuteCloneDeletionRequest{planID}));
        if (reply.failure) return unexpected(*reply.failure);
        return *protocol::decodeLimitedJSON<ExecuteCloneDeletionResponse>(reply.payload.value_or(Bytes{}));
    }

    // The order of these members matters: paths_ is made from root_, and since destruction runs
    // backwards, the daemon goes before the folders it uses.
    velmar::testing::TemporaryRoot root_;
    SystemPaths paths_ = root_.systemPaths();
    std::optional<TestUser> user_;
    fsys::path probe_;
    fsys::path requests_;
    std::unique_ptr<velmar::testing::RunningDaemon> daemon_;
    protocol::CloneIdentity identity_;
    std::string b_;
};

TEST_F(CloneDeletionOverSocketTest, InspectionListsEveryFamilyAndRefusesLinksForeignFoldersAndPathsOutside) {
    plantClone();
    plant(library() / "Containers" / b_ / "Data");
    plant(library() / "Preferences" / (b_ + ".plist"), false);
    plant(library() / "Caches" / b_);
    plant(library() / "Cookies" / (b_ + ".binarycookies"), false);
    plant(library() / "Saved Application State" / (b_ + ".savedState"));
    plant(library() / "Preferences/ByHost" / (b_ + "." + Uuid::random().text() + ".plist"), false);
    plant(library() / "DiagnosticReports" / (b_ + "_2024-05-01-101010.crash"), false);
    // Not passed through seen(): only the home is private to the daemon, and these folders lie
    // elsewhere.
    const auto darwinCache = paths_.darwinFoldersRoot() / "zz/u1/C";
    velmar::testing::writeTextFile(darwinCache / b_ / "cache.db", "cached");
    // Hands over the second level and all below it; "zz" itself stays with the test process.
    velmar::testing::chownTree(paths_.darwinFoldersRoot() / "zz/u1", user_->uid, user_->gid);

    auto inspected = inspect();
    ASSERT_TRUE(inspected.hasValue()) << inspected.error().displayText();
    EXPECT_EQ(inspected->clone.displayName, "工作分身");
    EXPECT_FALSE(inspected->isCloneRunning);
    // The daemon runs on the real clock, so the lifetime of 300 seconds is compared with a
    // tolerance of one minute.
    EXPECT_NEAR(inspected->expiresAt.secondsSinceReferenceDate, Timestamp::now().secondsSinceReferenceDate + 300, 60);
    std::vector<CloneDeletionItemKind> kinds;
    for (const auto& item : inspected->items) kinds.push_back(item.kind);
    // The planting order above differs from this one in places, for example for the darwin folder.
    // The order expected is the daemon's.
    EXPECT_EQ(kinds, (std::vector<CloneDeletionItemKind>{
                         CloneDeletionItemKind::managedClone, CloneDeletionItemKind::container,
                         CloneDeletionItemKind::preference, CloneDeletionItemKind::cache, CloneDeletionItemKind::cookie,
                         CloneDeletionItemKind::savedApplicationState, CloneDeletionItemKind::preferenceByHost,
                         CloneDeletionItemKind::diagnosticReport, CloneDeletionItemKind::darwinCache}));
    EXPECT_EQ(inspected->items.front().path, cloneFolder().string());
    EXPECT_EQ(inspected->items.back().path, (darwinCache / b_).string());
    EXPECT_EQ(inspected->items.back().byteCount, 6u);

    // All cases share one daemon and one planted clone, so each comes with a way to undo it.
    // Otherwise an earlier obstacle could be the one that refuses a later inspection.
    struct Refusal {
        fsys::path path;
        std::function<void()> arrange, restore;
        const char* message;
    };
    const auto cache = library() / "Caches" / b_;
    const auto outside = root_.path() / "outside";
    velmar::testing::writeTextFile(outside / b_ / "x", "outside the Library");
    // The user owns this tree as well, so ownership cannot be what gets the links to it refused.
    velmar::testing::chownTree(outside, user_->uid, user_->gid);
    const std::vector<Refusal> refusals{
        {cache, [&] { fsys::rename(seen(cache), seen(library() / "Caches/kept")); fsys::create_directory_symlink(outside, seen(cache)); },
         [&] { fsys::remove(seen(cache)); fsys::rename(seen(library() / "Caches/kept"), seen(cache)); },
         "拒绝处理符号链接。"},
        {library() / "Logs" / b_, [&] { velmar::testing::writeTextFile(seen(library() / "Logs" / b_ / "x"), "root's"); },
         [&] { fsys::remove_all(seen(library() / "Logs")); }, "分身数据所有者无效。"},
        {library() / "WebKit" / b_, [&] { fsys::create_directory_symlink(outside, seen(library() / "WebKit")); },
         [&] { fsys::remove(seen(library() / "WebKit")); }, "分身数据路径越界。"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        refusal.arrange();
        auto refused = inspect();
        // Undone before the first assertion, since a fatal one leaves the test at once.
        refusal.restore();
        ASSERT_FALSE(refused.hasValue());
        EXPECT_EQ(refused.error(),
                  (HelperFailure{HelperErrorCode::invalidRequest, refusal.message, refusal.path.string(), std::nullopt}));
    }
    // Refusing the links must not have touched what they point to.
    EXPECT_TRUE(fsys::exists(outside / b_ / "x"));
}

TEST_F(CloneDeletionOverSocketTest, APlanMadeOnOneConnectionIsCarriedOutOnAnotherAndAChangedTargetStopsIt) {
    plantClone();
    plant(library() / "Caches" / b_);
    plant(library() / "HTTPStorages" / b_);
    auto inspected = inspect();
    ASSERT_TRUE(inspected.hasValue()) << inspected.error().displayText();
    ASSERT_EQ(inspected->items.size(), 3u);

    auto executed = execute(inspected->planID);
    ASSERT_TRUE(executed.hasValue()) << executed.error().displayText();
    ASSERT_EQ(executed->itemResults.size(), 3u);
    // Results are matched to the inspected items by position as well as by ID.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(executed->itemResults[i].itemID, inspected->items[i].id);
        EXPECT_TRUE(executed->itemResults[i].removed);
        EXPECT_FALSE(fsys::exists(seen(inspected->items[i].path)));
    }
    EXPECT_TRUE(fsys::is_directory(seen(library() / "Caches")));
    // The daemon remembers across connections that the plan has been used.
    EXPECT_EQ(execute(inspected->planID).error().message, "分身删除计划不存在或已执行。");

    // Again, with the cache folder replaced by another one after the inspection.
    plantClone();
    plant(library() / "Caches" / b_);
    auto second = inspect();
    ASSERT_TRUE(second.hasValue()) << second.error().displayText();
    // Moved aside rather than deleted, so that the new folder cannot be given the old one's inode
    // number.
    fsys::rename(seen(library() / "Caches" / b_), seen(library() / "Caches/old"));
    plant(library() / "Caches" / b_);
    auto refused = execute(second->planID);
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error(), (HelperFailure{HelperErrorCode::invalidRequest, "分身数据在检查后发生变化，请重新检查。",
                                              (library() / "Caches" / b_).string(), std::nullopt}));
    // Nothing of the plan was carried out, not even for the clone folder, which comes before the
    // changed cache.
    EXPECT_TRUE(fsys::exists(seen(cloneFolder() / "UserData/inside")));
    EXPECT_TRUE(fsys::exists(seen(library() / "Caches" / b_ / "inside")));
    EXPECT_TRUE(fsys::exists(seen(library() / "Caches/old/inside")));
}

// Crash reports of the clone, each of the user's and with a long name, beside the first.
void CloneDeletionOverSocketTest::plantCrashReports(std::size_t first, std::size_t count) const {
    const auto folder = library() / "DiagnosticReports";
    // Lengthens every name so that a plan with thousands of items weighs noticeably in memory. A
    // full name has about 200 characters, below the usual limit of 255.
    const std::string padding(150, 'r');
    // Covers first up to first + count - 1, so calls with (0, 9000) and (9000, 1000) continue each
    // other without a clash.
    for (std::size_t i = first; i < first + count; ++i) {
        const auto report = seen(folder / (b_ + "_" + padding + std::to_string(i) + ".crash"));
        velmar::testing::writeTextFile(report, "crashed");
        // A failure here leaves this helper only; the calling test goes on.
        ASSERT_EQ(::lchown(report.c_str(), user_->uid, user_->gid), 0);
    }
}

// Inspections over thousands of crash reports, more of them than a user keeps plans: the user
// keeps only the latest few plans, so the daemon's memory stays bounded; a folder past what one
// plan holds is refused.
TEST_F(CloneDeletionOverSocketTest, InspectionsKeepAFewPlansPerUserAndRefuseMoreItemsThanAPlanHolds) {
    plantClone();
    // Also creates the reports folder and gives it to the user, which plantCrashReports() does not
    // do for the folder.
    plant(library() / "DiagnosticReports" / (b_ + ".crash"), false);
    plantCrashReports(0, 9'000);
    // This inspection registers a plan of its own. It is older than those made below and so among
    // the first to be dropped.
    ASSERT_TRUE(inspect().hasValue());  // what lives as long as the daemon exists from here on
    const auto residentBefore = daemon_->residentBytes();

    // Taken from the registry, so the test follows when the limit changes.
    constexpr std::size_t kept = CloneDeletionPlanRegistry::maximumPlansPerUser;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < kept + 2; ++i)
        files.push_back(requestFile(HelperOperation::inspectCloneDeletion,
                                    protocol::InspectCloneDeletionRequest{identity_.id, identity_.shortID, b_}));
    std::vector<std::string> arguments{paths_.socketPath(helperService).string(), "send"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    // All requests go to a single run of the probe, which prints one line for each of them.
    auto lines = velmar::testing::outputLines(velmar::testing::runProbe(probe_, user_, arguments));
    ASSERT_EQ(lines.size(), files.size());
    // Ends up with kept + 2 entries in the order of the replies. Entries 0 and 1 must be gone
    // afterwards, and entry 2, at size minus kept, is the oldest still held.
    std::vector<Uuid> plans;
    for (const auto& line : lines) {
        auto reply = protocol::decodeLimitedJSON<HelperResponseEnvelope>(bytesOf(line));
        ASSERT_TRUE(reply && !reply->failure) << line.substr(0, 300);
        auto inspected = protocol::decodeLimitedJSON<InspectCloneDeletionResponse>(reply->payload.value_or(Bytes{}));
        ASSERT_TRUE(inspected);
        // 9,000 numbered reports, the first one without a number, and the clone folder.
        EXPECT_EQ(inspected->items.size(), 9'002u);
        plans.push_back(inspected->planID);
    }
    const auto residentAfter = daemon_->residentBytes();
    std::printf("resident %zu MiB before, %zu MiB after\n", residentBefore >> 20, residentAfter >> 20);
    if (velmar::testing::residentMemoryBoundsApply()) {
        // The baseline already includes one plan of this size, so the 128 MiB are for the further
        // plans kept and the work of making them.
        EXPECT_LT(residentAfter, residentBefore + 128 * 1024 * 1024) << "plans of nine thousand items kept";
    }
    // The plans before the latest few are gone: counted by the daemon's own answer.
    for (std::size_t i = 0; i + kept < plans.size(); ++i)
        EXPECT_EQ(execute(plans[i]).error().message, "分身删除计划不存在或已执行。") << "plan " << i;

    // Brings the count to 10,000 numbered reports, the first one and the clone folder. These are
    // the 10,002 items the refusal names.
    plantCrashReports(9'000, 1'000);
    auto refused = inspect();
    ASSERT_FALSE(refused.hasValue());
    EXPECT_EQ(refused.error(), (HelperFailure{HelperErrorCode::invalidRequest, "待删除的项目过多，无法生成计划。",
                                              "10002", std::nullopt}));
    // The oldest of the plans kept still stands, past the refused inspection.
    auto executed = execute(plans[plans.size() - kept]);
    ASSERT_TRUE(executed.hasValue()) << executed.error().displayText();
}

// A user nests folders 30,000 deep in the clone's data, where every removal of the clone
// walks. Each request is refused whole, and the daemon keeps serving everyone.
TEST_F(CloneDeletionOverSocketTest, AFolderChainTooDeepToWalkIsRefusedWholeWhileTheDaemonServesOthers) {
    plantClone();
    // Even with one-letter names, a path through 30,000 levels would be far longer than a single
    // system call accepts. The chain lies inside the clone folder, so removing the clone has to go
    // through it.
    velmar::testing::FolderChain chain(seen(cloneFolder() / "UserData"), 30'000, user_->uid, user_->gid);
    // Shared by the deletion in one request and the execution of a plan, which must refuse in the
    // same way.
    const HelperFailure refusal{HelperErrorCode::unsupportedStructure, "无法安全删除管理目录。",
                                identity_.folderName() + ": folders nested more than 256 levels deep", std::nullopt};

    auto deleted = send(requestFile(HelperOperation::deleteClone,
                                    protocol::DeleteCloneRequest{identity_.id, identity_.shortID, b_,
                                                                 protocol::CloneDeletionMode::cleanKnownData}));
    ASSERT_TRUE(deleted.failure) << "the deletion did not fail";
    EXPECT_EQ(*deleted.failure, refusal);
    EXPECT_TRUE(answersStatus());

    // Inspecting still works: the depth costs the clone folder its size but does not keep it out
    // of the plan. The refusal comes when the plan is executed.
    auto inspected = inspect();
    ASSERT_TRUE(inspected.hasValue()) << inspected.error().displayText();
    ASSERT_EQ(inspected->items.front().kind, CloneDeletionItemKind::managedClone);
    EXPECT_EQ(inspected->items.front().sizeState, protocol::CloneDeletionItemSizeState::unavailable);
    auto executed = execute(inspected->planID);
    ASSERT_FALSE(executed.hasValue());
    EXPECT_EQ(executed.error(), refusal);

    // Waits for no time at all, so this merely asks whether the daemon has already ended.
    EXPECT_FALSE(daemon_->waitForExit(std::chrono::milliseconds(0)));
    EXPECT_TRUE(answersStatus());
    std::printf("30,000 levels refused; daemon peak resident memory %zu KiB, %zu descriptors open\n",
                daemon_->peakResidentBytes() / 1024, daemon_->openDescriptorCount());
    // The full depth is still there, so neither attempt removed part of the chain before giving
    // up.
    EXPECT_EQ(chain.levels(), 30'000);
    // The folders beside the chain could have been removed without difficulty. Finding them intact
    // shows that the depth was noticed before the first removal.
    EXPECT_TRUE(fsys::exists(seen(cloneFolder() / protocol::cloneManifestFileName)));
    EXPECT_TRUE(fsys::exists(seen(cloneFolder() / "Clone.app/Contents/inside")));
    EXPECT_TRUE(fsys::exists(seen(cloneFolder() / "UserData/inside")));
}

}  // namespace
}  // namespace velmar::helper
