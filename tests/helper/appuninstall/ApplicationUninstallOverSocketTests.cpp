// Application uninstall through the real daemon, asked by a signed client running as the test
// account: served from protocol version 3, refused before it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/UninstallMessages.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/service/DaemonFixture.h"
#include "tests/support/FolderChain.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::ApplicationUninstallItemKind;
using protocol::HelperOperation;
using protocol::HelperResponseEnvelope;
using namespace testing;

constexpr char helperService[] = "com.ostry.velma.helper";
const std::string b = "com.example.Foo";

class ApplicationUninstallOverSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        user_ = caller();
        ASSERT_TRUE(user_) << velmar::testing::missingTestUser;
        probe_ = velmar::testing::installDaemonAndKitClient(paths_, VELMAR_PROBE_EXECUTABLE);
        requests_ = paths_.resolve("/var/requests");
        fsys::create_directories(requests_);
        velmar::testing::givePrivateHomeToDaemon(paths_, *user_);
        daemon_ = std::make_unique<velmar::testing::RunningDaemon>(paths_);
    }

    fsys::path library() const { return user_->home / "Library"; }
    void plant(const fsys::path& path, bool folder = true) const {
        velmar::testing::writeTextFile(daemon_->seen(folder ? path / "inside" : path), "data");
        for (auto step = path; step != user_->home; step = step.parent_path())
            if (::lchown(daemon_->seen(step).c_str(), user_->uid, user_->gid) != 0) ADD_FAILURE() << step;
        velmar::testing::chownTree(daemon_->seen(path), user_->uid, user_->gid);
    }
    fsys::path plantApplication() const {
        const auto app = paths_.resolve("/Applications") / "Foo.app";
        writeInfoPlist(app / "Contents/Info.plist",
                       {{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", b}, {"CFBundleName", "Foo"}});
        velmar::testing::writeTextFile(app / "Contents/MacOS/Foo", "#!/bin/sh\n", 0755);
        velmar::testing::chownTree(app, user_->uid, user_->gid);
        return app;
    }

    HelperResponseEnvelope send(HelperOperation operation, const Bytes& payload, int version) {
        protocol::HelperRequestEnvelope envelope{version, Uuid::random(), Uuid::random(), operation, payload};
        auto file = requests_ / (Uuid::random().text() + ".json");
        velmar::testing::writeTextFile(file, textOf(*protocol::encodeLimitedJSON(envelope)), 0644);
        auto result = velmar::testing::runProbe(probe_, user_, {paths_.socketPath(helperService).string(), "send", file.string()});
        EXPECT_EQ(result.status, 0) << result.standardError;
        auto lines = velmar::testing::outputLines(result);
        auto decoded = protocol::decodeLimitedJSON<HelperResponseEnvelope>(bytesOf(lines.empty() ? "" : lines[0]));
        EXPECT_TRUE(decoded);
        return decoded ? *decoded : HelperResponseEnvelope{};
    }

    velmar::testing::TemporaryRoot root_;
    SystemPaths paths_ = root_.systemPaths();
    std::optional<TestUser> user_;
    fsys::path probe_;
    fsys::path requests_;
    std::unique_ptr<velmar::testing::RunningDaemon> daemon_;
};

TEST_F(ApplicationUninstallOverSocketTest, InspectsAtVersionThreeRemovesTheSelectionAndRefusesVersionTwo) {
    const auto app = plantApplication();
    plant(library() / "Preferences" / (b + ".plist"), false);
    plant(library() / "Caches" / b);
    plant(library() / "Containers" / b);
    plant(library() / "Saved Application State" / (b + ".savedState"));
    plant(library() / "Logs" / b);
    const auto request = *protocol::encodeLimitedJSON(protocol::InspectApplicationUninstallRequest{app.string(), b});

    auto refused = send(HelperOperation::inspectApplicationUninstall, request, 2);
    ASSERT_TRUE(refused.failure);

    auto reply = send(HelperOperation::inspectApplicationUninstall, request, 3);
    ASSERT_FALSE(reply.failure) << reply.failure->displayText();
    auto inspected = protocol::decodeLimitedJSON<protocol::InspectApplicationUninstallResponse>(reply.payload.value_or(Bytes{}));
    ASSERT_TRUE(inspected);
    std::vector<ApplicationUninstallItemKind> kinds;
    std::vector<std::string> ids;
    for (const auto& item : inspected->items) {
        kinds.push_back(item.kind);
        ids.push_back(item.id);
    }
    EXPECT_EQ(kinds, (std::vector<ApplicationUninstallItemKind>{
                         ApplicationUninstallItemKind::application, ApplicationUninstallItemKind::cache,
                         ApplicationUninstallItemKind::container, ApplicationUninstallItemKind::log,
                         ApplicationUninstallItemKind::preference, ApplicationUninstallItemKind::savedApplicationState}));

    auto executed = send(HelperOperation::executeApplicationUninstall,
                         *protocol::encodeLimitedJSON(protocol::ExecuteApplicationUninstallRequest{
                             inspected->planID, ids, protocol::ApplicationUninstallDeletionMode::permanentlyDelete}),
                         3);
    ASSERT_FALSE(executed.failure) << executed.failure->displayText();
    auto results = protocol::decodeLimitedJSON<protocol::ExecuteApplicationUninstallResponse>(executed.payload.value_or(Bytes{}));
    ASSERT_TRUE(results);
    ASSERT_EQ(results->itemResults.size(), ids.size());
    for (const auto& result : results->itemResults) EXPECT_TRUE(result.removed) << result.itemID;
    EXPECT_FALSE(fsys::exists(app));
    EXPECT_FALSE(fsys::exists(daemon_->seen(library() / "Caches" / b)));
}

// Where the caller cannot look, every path gets the same answer: there or not, reached
// directly or through a link of the caller's, and the answer names only the path asked for.
TEST_F(ApplicationUninstallOverSocketTest, PathsTheCallerCannotReachAllGetTheSameFailure) {
    const auto hidden = paths_.resolve("/Applications/Hidden");
    writeInfoPlist(hidden / "Foo.app/Contents/Info.plist",
                   {{"CFBundlePackageType", "APPL"}, {"CFBundleIdentifier", b}, {"CFBundleName", "Foo"}});
    fsys::create_directory_symlink(hidden / "Foo.app", hidden / "Linked.app");
    ASSERT_EQ(::chmod(hidden.c_str(), 0700), 0);
    // A folder of the caller's with a link into the hidden one.
    const auto own = paths_.resolve("/Applications/Own");
    fsys::create_directories(own);
    fsys::create_directory_symlink(hidden, own / "Through");
    ASSERT_EQ(::lchown(own.c_str(), user_->uid, user_->gid), 0);
    ASSERT_EQ(::lchown((own / "Through").c_str(), user_->uid, user_->gid), 0);

    for (const auto operation :
         {HelperOperation::inspectApplicationUninstall, HelperOperation::inspectUserSelectedApplicationUninstall}) {
        for (const auto& path : {hidden / "Foo.app", hidden / "Gone.app", hidden / "Linked.app", own / "Through/Foo.app",
                                 own / "Through/Gone.app"}) {
            SCOPED_TRACE(path.string());
            auto reply = send(operation, *protocol::encodeLimitedJSON(protocol::InspectApplicationUninstallRequest{path.string(), b}), 4);
            ASSERT_TRUE(reply.failure);
            EXPECT_EQ(*reply.failure, (protocol::HelperFailure{protocol::HelperErrorCode::sourceUnavailable,
                                                               "找不到要卸载的应用。", path.string(), std::nullopt}));
        }
    }
}

// A signed bundle whose entitlements print a quarter of a gigabyte: the daemon keeps only the
// head of the output, and the inspection goes on.
TEST_F(ApplicationUninstallOverSocketTest, AToolThatPrintsWithoutEndCostsTheDaemonLittleMemory) {
    const auto standIn = paths_.resolve("/stand-ins/codesign");
    velmar::testing::writeTextFile(standIn, "#!/bin/sh\nexec head -c 268435456 /dev/zero\n", 0755);
    velmar::testing::writeTextFile(paths_.toolOverridesFile(), "{\"/usr/bin/codesign\":\"" + standIn.string() + "\"}", 0644);
    daemon_.reset();
    daemon_ = std::make_unique<velmar::testing::RunningDaemon>(paths_);
    const auto app = plantApplication();
    const auto request = *protocol::encodeLimitedJSON(protocol::InspectApplicationUninstallRequest{app.string(), b});
    send(HelperOperation::status, {}, 4);
    const auto before = daemon_->residentBytes();
    daemon_->resetPeakResidentBytes();

    auto reply = send(HelperOperation::inspectApplicationUninstall, request, 4);
    ASSERT_FALSE(reply.failure) << reply.failure->displayText();
    const auto peak = daemon_->peakResidentBytes();
    std::printf("resident %zu MiB before, peak %zu MiB\n", before >> 20, peak >> 20);
    EXPECT_LT(peak, before + 64 * 1024 * 1024) << "the tool's output kept whole";
}

// Whether the caller is an administrator who confirmed it is one rule: what inspection lets
// through, termination and execution carry out; what it refuses, nothing else does either. The
// account is made an administrator in the daemon's own view of the group database only, and
// polkit's answer about the calling process is a stand-in's.
enum class Caller { plainUser, confirmedAdministrator, unconfirmedAdministrator };

class AdministratorRuleOverSocketTest : public ApplicationUninstallOverSocketTest,
                                        public ::testing::WithParamInterface<Caller> {
protected:
    void SetUp() override {
        ApplicationUninstallOverSocketTest::SetUp();
        if (GetParam() == Caller::plainUser) return;
        daemon_.reset();
        const auto polkit = paths_.resolve("/stand-ins/pkcheck");
        velmar::testing::writeTextFile(polkit, std::string("#!/bin/sh\nexit ") +
                                                   (GetParam() == Caller::confirmedAdministrator ? "0" : "1") + "\n",
                                       0755);
        velmar::testing::writeTextFile(paths_.toolOverridesFile(), "{\"/usr/bin/pkcheck\":\"" + polkit.string() + "\"}",
                                       0644);
        std::ifstream original("/etc/group");
        std::ostringstream groups;
        bool member = false;
        for (std::string line; std::getline(original, line);) {
            if (line.starts_with("sudo:")) {
                line += (line.back() == ':' ? "" : ",") + user_->name;
                member = true;
            }
            groups << line << "\n";
        }
        if (!member) groups << "sudo:x:27:" << user_->name << "\n";
        const auto groupFile = root_.path() / "administrators-group";
        velmar::testing::writeTextFile(groupFile, groups.str(), 0644);
        const auto installed = paths_.resolve("/Library/PrivilegedHelperTools/VelmarHelper");
        const std::string options =
            "size=256m,mode=0755,uid=" + std::to_string(user_->uid) + ",gid=" + std::to_string(user_->gid);
        velmar::testing::writeTextFile(
            installed,
            "#!/bin/sh\nexec /usr/bin/unshare --mount --propagation private /bin/sh -c "
            "'mount -t tmpfs -o " + options + " tmpfs \"$0\" && mount --bind " + groupFile.string() +
                " /etc/group && exec \"$1\"' '" + user_->home.string() + "' '" + installed.string() + ".real'\n",
            0755);
        daemon_ = std::make_unique<velmar::testing::RunningDaemon>(paths_);
    }
};

TEST_P(AdministratorRuleOverSocketTest, AnotherOwnersApplicationIsRemovedForAConfirmedAdministratorOnly) {
    const bool administrator = GetParam() == Caller::confirmedAdministrator;
    const auto app = plantApplication();
    constexpr uid_t nobody = 65534;  // neither the caller nor root
    velmar::testing::chownTree(app, nobody, nobody);

    auto inspection = send(HelperOperation::inspectApplicationUninstall,
                           *protocol::encodeLimitedJSON(protocol::InspectApplicationUninstallRequest{app.string(), b}), 3);
    if (!administrator) {
        ASSERT_TRUE(inspection.failure);
        EXPECT_EQ(inspection.failure->message, "应用不在允许的安装目录中。");
        EXPECT_EQ(inspection.failure->detail, app.string() + ": 应用不属于当前用户，移除它需要管理员权限。");
        EXPECT_TRUE(fsys::exists(app / "Contents/MacOS/Foo"));
        return;
    }
    ASSERT_FALSE(inspection.failure) << inspection.failure->displayText();
    auto inspected =
        protocol::decodeLimitedJSON<protocol::InspectApplicationUninstallResponse>(inspection.payload.value_or(Bytes{}));
    ASSERT_TRUE(inspected);
    auto quit = send(HelperOperation::terminateApplicationForUninstall,
                     *protocol::encodeLimitedJSON(protocol::TerminateApplicationUninstallRequest{inspected->planID}), 3);
    EXPECT_FALSE(quit.failure) << quit.failure->displayText();
    auto executed = send(HelperOperation::executeApplicationUninstall,
                         *protocol::encodeLimitedJSON(protocol::ExecuteApplicationUninstallRequest{
                             inspected->planID, {std::string(protocol::applicationItemID)},
                             protocol::ApplicationUninstallDeletionMode::permanentlyDelete}),
                         3);
    ASSERT_FALSE(executed.failure) << executed.failure->displayText();
    EXPECT_FALSE(fsys::exists(app));
    EXPECT_TRUE(fsys::is_directory(app.parent_path()));
}

INSTANTIATE_TEST_SUITE_P(Callers, AdministratorRuleOverSocketTest,
                         ::testing::Values(Caller::plainUser, Caller::confirmedAdministrator,
                                           Caller::unconfirmedAdministrator),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Caller::plainUser: return "PlainUser";
                                 case Caller::confirmedAdministrator: return "ConfirmedAdministrator";
                                 case Caller::unconfirmedAdministrator: return "UnconfirmedAdministrator";
                             }
                             return "";
                         });

// A user nests folders 30,000 deep in a cache folder the inspection measures and the removal
// walks: the size is reported unavailable, the removal of that item refused, and the daemon
// keeps serving everyone.
TEST_F(ApplicationUninstallOverSocketTest, AFolderChainTooDeepToWalkIsNeitherMeasuredNorRemoved) {
    const auto app = plantApplication();
    plant(library() / "Caches" / b);
    plant(library() / "Logs" / b);
    velmar::testing::FolderChain chain(daemon_->seen(library() / "Caches" / b), 30'000, user_->uid, user_->gid);
    auto answersStatus = [&] {
        auto result = velmar::testing::runProbe(probe_, user_, {paths_.socketPath(helperService).string(), "status", "4"});
        auto lines = velmar::testing::outputLines(result);
        auto reply = protocol::decodeLimitedJSON<HelperResponseEnvelope>(bytesOf(lines.empty() ? "" : lines[0]));
        return result.status == 0 && reply && !reply->failure;
    };

    auto reply = send(HelperOperation::inspectApplicationUninstall,
                      *protocol::encodeLimitedJSON(protocol::InspectApplicationUninstallRequest{app.string(), b}), 3);
    ASSERT_FALSE(reply.failure) << reply.failure->displayText();
    EXPECT_TRUE(answersStatus());
    auto inspected = protocol::decodeLimitedJSON<protocol::InspectApplicationUninstallResponse>(reply.payload.value_or(Bytes{}));
    ASSERT_TRUE(inspected);
    std::vector<std::string> ids;
    for (const auto& item : inspected->items) {
        ids.push_back(item.id);
        const bool deep = item.kind == ApplicationUninstallItemKind::cache;
        EXPECT_EQ(item.sizeState, deep ? protocol::ApplicationUninstallItemSizeState::unavailable
                                       : protocol::ApplicationUninstallItemSizeState::available)
            << item.path;
    }

    auto executed = send(HelperOperation::executeApplicationUninstall,
                         *protocol::encodeLimitedJSON(protocol::ExecuteApplicationUninstallRequest{
                             inspected->planID, ids, protocol::ApplicationUninstallDeletionMode::permanentlyDelete}),
                         3);
    ASSERT_FALSE(executed.failure) << executed.failure->displayText();
    auto results = protocol::decodeLimitedJSON<protocol::ExecuteApplicationUninstallResponse>(executed.payload.value_or(Bytes{}));
    ASSERT_TRUE(results);
    ASSERT_EQ(results->itemResults.size(), ids.size());
    for (const auto& result : results->itemResults) {
        if (result.kind != ApplicationUninstallItemKind::cache) {
            EXPECT_TRUE(result.removed) << result.itemID;
            continue;
        }
        EXPECT_FALSE(result.removed);
        ASSERT_TRUE(result.failure);
        EXPECT_EQ(result.failure->message, "无法卸载所选项目。");
        EXPECT_NE(result.failure->detail.value_or("").find("folders nested more than 256 levels deep"), std::string::npos)
            << result.failure->detail.value_or("");
    }
    EXPECT_FALSE(daemon_->waitForExit(std::chrono::milliseconds(0)));
    EXPECT_TRUE(answersStatus());
    EXPECT_EQ(chain.levels(), 30'000);
    EXPECT_TRUE(fsys::exists(daemon_->seen(library() / "Caches" / b / "inside")));
    EXPECT_FALSE(fsys::exists(daemon_->seen(library() / "Logs" / b)));
}

}  // namespace
}  // namespace velmar::helper
