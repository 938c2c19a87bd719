// The check of a plan's target right before it is removed: each way the record and the disk
// can disagree, with the text and the path it names, and nothing removed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "tests/helper/appuninstall/UninstallTestSupport.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using namespace testing;

constexpr uid_t ownerUID = 4242;
constexpr gid_t ownerGID = 4343;
const std::string b = "com.example.Foo";

// The cases below change its record and disk, so its members are public.
class UninstallTargetVerificationTest : public ::testing::Test {
public:
    // Plants an application and its cache folder, inspects them, and keeps a copy of the resulting
    // plan, so a case can alter the record without touching the one in the registry.
    void SetUp() override {
        app_ = fixture_.plantApplication("Foo", b);
        cache_ = fixture_.plant("Caches/" + b);
        auto response = fixture_.engine().inspect(app_.string(), b, false, [] { return false; });
        ASSERT_TRUE(response) << response.error().displayText();
        auto found = fixture_.registry().lookup(ownerUID, response->planID);
        ASSERT_TRUE(found.plan);
        plan_ = *found.plan;
        // The plan keys its targets by item ID, so the cache's ID is found by its path; if none
        // fits, the inspection did not propose the folder and the cases have nothing to work on.
        for (const auto& [id, target] : plan_.targets)
            if (target.canonicalPath == cache_.string()) cacheID_ = id;
        ASSERT_FALSE(cacheID_.empty());
    }

    ApplicationUninstallPlanTarget& application() { return plan_.targets.at(protocol::applicationItemID); }
    ApplicationUninstallPlanTarget& cache() { return plan_.targets.at(cacheID_); }
    // Valid while the allowed root is recorded; after NoAllowedRootRecorded has reset it there is
    // nothing to refer to.
    ApplicationUninstallAllowedRootIdentity& root() { return *application().applicationAllowedRoot; }

    UninstallFixture fixture_{ownerUID, ownerGID};
    fsys::path app_;
    fsys::path cache_;
    ApplicationUninstallPlan plan_;
    std::string cacheID_;
};

struct VerificationCase {
    const char* name;
    bool ofApplication;  // else the cache's target
    // Changes the record or the disk after the inspection; gives the path the refusal names.
    std::function<std::string(UninstallTargetVerificationTest&)> change;
    const char* message;
};

// The fixture is already a test class, so the parameter is added through WithParamInterface
// instead of TestWithParam, which would bring in a second ::testing::Test.
class TargetRefusalTest : public UninstallTargetVerificationTest,
                          public ::testing::WithParamInterface<VerificationCase> {};

// Each case starts from a fresh plan and disk and makes a single change, so the text tells which
// check refused. The target is a reference into plan_, and so the change is seen in both arguments
// of the call.
TEST_P(TargetRefusalTest, IsRefusedWithItsTextAndPath) {
    const auto& test = GetParam();
    const auto detail = test.change(*this);
    auto& target = test.ofApplication ? application() : cache();
    auto verified = fixture_.engine().verifyUninstallTarget(target, plan_);
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error().code, HelperErrorCode::invalidRequest);
    EXPECT_EQ(verified.error().message, test.message);
    EXPECT_EQ(verified.error().detail, detail);
    EXPECT_TRUE(fsys::exists(app_ / "Contents/Info.plist"));
    EXPECT_TRUE(fsys::exists(cache_ / "inside"));
}

using T = UninstallTargetVerificationTest;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetRefusalTest,
    ::testing::Values(
        VerificationCase{"PathNotStandard", true, [](T& t) {
            // Leads to the same bundle on disk; the spelling with "/./" is what is refused.
            t.application().canonicalPath = t.app_.parent_path().string() + "/./Foo.app";
            return t.application().canonicalPath;
        }, "卸载目标路径已变化。"},
        VerificationCase{"AnotherEntryInItsPlace", true, [](T& t) {
            t.application().inode += 1;
            return t.app_.string();
        }, "卸载目标身份已变化。"},
        VerificationCase{"DataGivenToAnotherUser", false, [](T& t) {
            // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function
            // that returns a string cannot do.
            EXPECT_EQ(::lchown(t.cache_.c_str(), ownerUID + 1, ownerGID), 0);
            return t.cache_.string();
        }, "关联数据目标不再位于当前用户允许范围。"},
        VerificationCase{"ApplicationRecordOfAnotherKind", true, [](T& t) {
            t.application().kind = protocol::ApplicationUninstallItemKind::cache;
            return t.app_.string();
        }, "应用目标不再位于允许范围或身份无效。"},
        VerificationCase{"ApplicationOfAnotherUser", true, [](T& t) {
            EXPECT_EQ(::lchown(t.app_.c_str(), ownerUID + 1, ownerGID), 0);
            return t.app_.string();
        }, "应用目标不再位于允许范围或身份无效。"},
        VerificationCase{"BundleIdentifierRewritten", true, [](T& t) {
            // The fixture takes the signed identifier from this same file, so both sources change
            // together and disagree with the plan.
            writeInfoPlist(t.app_ / "Contents/Info.plist",
                           {{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", "com.example.Other"}});
            return t.app_.string();
        }, "应用 Bundle 身份已变化。"},
        VerificationCase{"FlagsDifferFromTheRecord", false, [](T& t) {
            // The planted folder has no such flag; the record alone is changed, so the refusal
            // comes from the two differing.
            t.cache().isUserImmutable = true;
            return t.cache_.string();
        }, "卸载目标已变为不可变或只读。"},
        VerificationCase{"NoAllowedRootRecorded", true, [](T& t) {
            t.application().applicationAllowedRoot.reset();
            return t.app_.string();
        }, "应用目标缺少允许根目录身份。"},
        VerificationCase{"RootPathNotStandard", true, [](T& t) {
            t.root().canonicalPath += "/";
            return t.root().canonicalPath;
        }, "应用所在位置已变化。"},
        VerificationCase{"AnotherFolderAsRoot", true, [](T& t) {
            t.root().inode += 1;
            return t.root().canonicalPath;
        }, "应用所在位置身份已变化。"},
        VerificationCase{"RootTheUserDoesNotOwn", true, [](T& t) {
            // The fixture hands the bundle to the user but not the Applications folder, so asking
            // for the user's ownership of the root must fail.
            t.root().requiresAuthenticatedUserOwnership = true;
            return t.root().canonicalPath;
        }, "这个位置不能移除。"},
        VerificationCase{"ApplicationOutsideItsRoot", true, [](T& t) {
            // Records the true device and inode of the home folder, so the root matches its record
            // and the refusal comes from the application lying in Applications, not below the
            // home.
            const auto other = t.fixture_.home();
            struct stat seen {};
            EXPECT_EQ(::lstat(other.c_str(), &seen), 0);
            t.root() = {other.string(), static_cast<std::uint64_t>(seen.st_dev),
                        static_cast<std::uint64_t>(seen.st_ino), false};
            return t.app_.string();
        }, "应用目标不再位于允许根目录。"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// The last look at a data target, from "/" without following a link anywhere.
TEST_F(UninstallTargetVerificationTest, TheRecheckOfADataTargetRefusesWhatChanged) {
    struct Case {
        const char* name;
        // A function, so each case alters its own copy and the plan's target stays as it was for
        // the last check.
        std::function<ApplicationUninstallPlanTarget()> target;
        const char* message;
    };
    // CachesLink/com.example.Foo reaches the same folder with the same inode, so the link on the
    // way is the one reason to refuse it.
    const auto link = fixture_.library() / "CachesLink";
    fsys::create_directory_symlink(fixture_.library() / "Caches", link);
    const std::vector<Case> cases{
        {"Gone", [&] { auto t = cache(); t.canonicalPath += "-gone"; return t; }, "关联数据目标已变化。"},
        {"ALinkOnTheWay", [&] { auto t = cache(); t.canonicalPath = (link / b).string(); return t; },
         "关联数据目标无法安全打开。"},
        {"AnotherEntry", [&] { auto t = cache(); t.inode += 1; return t; }, "关联数据目标身份已变化。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = c.target();
        auto checked = fixture_.engine().recheckUserDataTarget(target);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().code, HelperErrorCode::invalidRequest);
        EXPECT_EQ(checked.error().message, c.message);
        EXPECT_EQ(checked.error().detail, target.canonicalPath);
    }
    // The unaltered target passes, which shows that the refusals above come from the alterations.
    EXPECT_TRUE(fixture_.engine().recheckUserDataTarget(cache()));
    EXPECT_TRUE(fsys::exists(cache_ / "inside"));
}

}  // namespace
}  // namespace velmar::helper
