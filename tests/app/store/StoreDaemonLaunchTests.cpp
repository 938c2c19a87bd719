// A clone entry launched through the store against the real daemon over its real socket,
// by a signed program run as the test account. The daemon runs with an empty volume as the
// account's home, so the clone vanishes with it.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/model/ErrorTexts.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/LaunchConfiguration.h"
#include "helper/protocol/LimitedJson.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"
#include "tests/helper/service/DaemonFixture.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using namespace protocol;

// The driver's lines by kind.
struct DriverOutput {
    std::map<std::string, std::string> last;
};

class StoreLaunchWithDaemon : public ::testing::Test {
protected:
    void SetUp() override {
        user = helper::testing::caller();
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        driver = velmar::testing::installDaemonAndKitClient(paths, VELMAR_STORE_LAUNCH_DRIVER);
        velmar::testing::givePrivateHomeToDaemon(paths, *user);
        // The client checks the installed daemon's signature.
        velmar::testing::signInstalledDaemon(paths);
        // A source whose clones keep their data where the shared launch configuration says.
        source = helper::testing::makeBundle(
            paths.resolve("/Applications/Browser.app"),
            {.bundleIdentifier = sourceIdentifier, .payload = helper::testing::PayloadKind::elf});
        daemon = std::make_unique<velmar::testing::RunningDaemon>(paths);
    }

    void TearDown() override {
        daemon.reset();
        if (created) helper::testing::killProcessesRunningFrom(*created);
    }

    DriverOutput run(const std::string& mode) {
        auto result = velmar::testing::runCommand(
            {"/usr/sbin/runuser", "-u", user->name, "--", driver.string(), mode, source.string(), sourceIdentifier},
            {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
        EXPECT_EQ(result.status, 0) << result.standardOutput << result.standardError;
        DriverOutput output;
        for (const auto& line : velmar::testing::outputLines(result)) {
            auto space = line.find(' ');
            auto kind = line.substr(0, space);
            auto rest = space == std::string::npos ? std::string() : line.substr(space + 1);
            output.last[kind] = rest;
        }
        return output;
    }

    const std::string sourceIdentifier = "com.google.chrome";
    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::optional<helper::testing::TestUser> user;
    fs::path driver;
    fs::path source;
    std::optional<fs::path> created;
    std::unique_ptr<velmar::testing::RunningDaemon> daemon;
};

TEST_F(StoreLaunchWithDaemon, AStartedCloneMatchesTheRequest) {
    auto output = run("created");
    ASSERT_TRUE(output.last.contains("created")) << output.last["error"];
    created = output.last["created"];

    auto request = decodeLimitedJSON<LaunchCloneRequest>(bytesOf(output.last["request"]));
    auto response = decodeLimitedJSON<LaunchCloneResponse>(bytesOf(output.last["response"]));
    ASSERT_TRUE(request && response) << output.last["failure"] << output.last["error"];
    // The reply names the requested clone where it was created, its data where the
    // configuration shared with the daemon puts it.
    EXPECT_EQ(request->bundleIdentifier, "com.ostry.velma.clone." + request->shortID);
    EXPECT_EQ(response->cloneID, request->cloneID);
    EXPECT_EQ(response->shortID, request->shortID);
    EXPECT_EQ(response->bundleIdentifier, request->bundleIdentifier);
    EXPECT_EQ(response->applicationPath, *created);
    auto configuration = ApplicationCloneLaunchConfiguration::make(sourceIdentifier, fs::path(*created).parent_path());
    ASSERT_TRUE(configuration);
    EXPECT_EQ(response->userDataPath, configuration->userDataDirectory.string());

    EXPECT_EQ(output.last["launched"], "1");
    EXPECT_EQ(output.last["status"], "running");
    EXPECT_EQ(output.last["entry"], "running");
    EXPECT_FALSE(output.last.contains("message"));
}

TEST_F(StoreLaunchWithDaemon, ADaemonFailureIsShownWithItsTextAndStopsTheLaunch) {
    auto output = run("unknown");
    ASSERT_TRUE(output.last.contains("failure")) << output.last["error"];
    auto failure = HelperFailure::fromJson(nlohmann::json::parse(output.last["failure"]));
    EXPECT_EQ(failure.code, HelperErrorCode::sourceUnavailable);

    EXPECT_EQ(nlohmann::json::parse(output.last["message"]).get<std::string>(),
              localizedMessageWithDetail(failure, AppLanguage::english, Localization::standard()));
    EXPECT_EQ(output.last["launched"], "0");
    EXPECT_EQ(output.last["status"], "notRunning");
    EXPECT_EQ(output.last["entry"], "notRunning");
    // The daemon has no such clone: it is marked unavailable.
    EXPECT_EQ(output.last["unavailable"], "1");
}

}  // namespace
}  // namespace velmar::app
