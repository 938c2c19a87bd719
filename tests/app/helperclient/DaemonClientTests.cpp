// The application's helper client against the real daemon over its real socket, driven by
// a small program installed as a signed application bundle and run as the test account.
// The daemon runs with an empty volume as the account's home, so clones vanish with it.
#include <gtest/gtest.h>

#include <sstream>

#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/Progress.h"
#include "helper/protocol/StatusMessages.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/service/DaemonFixture.h"
#include "tests/support/CodeSigningSupport.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using namespace protocol;
using velmar::testing::TestUser;

// What the driver printed, by kind.
struct DriverOutput {
    // The words are used by position: 0 is the operation, 1 the version as text, and 3 the
    // operation identifier that progress updates are compared with.
    std::vector<std::vector<std::string>> sent;  // operation, version, request and operation identifiers
    std::vector<HelperProgressUpdate> progress;
    std::optional<std::string> reply;
    std::optional<std::string> error;
    std::vector<std::string> order;  // the kinds in the order printed
};

// Each line is a kind, a space and the rest. A line starting with "sent" is split further into
// words, while for the other kinds the rest is kept whole. A kind without a branch here, such as
// "negotiated", shows up only in the order.
DriverOutput parse(const velmar::testing::CommandResult& result) {
    DriverOutput output;
    for (const auto& line : velmar::testing::outputLines(result)) {
        std::istringstream fields(line);
        std::string kind, rest;
        fields >> kind;
        // Skips the space after the kind and then takes the line to its end, so JSON with spaces
        // inside stays in one piece.
        std::getline(fields >> std::ws, rest);
        output.order.push_back(kind);
        if (kind == "sent") {
            std::istringstream words(rest);
            output.sent.emplace_back(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
        } else if (kind == "progress") {
            auto update = decodeLimitedJSON<HelperProgressUpdate>(bytesOf(rest));
            // An update that does not decode fails the test but is then left out, and the
            // remaining lines are still read.
            EXPECT_TRUE(update) << line;
            if (update) output.progress.push_back(*update);
        } else if (kind == "reply") {
            output.reply = rest;
        } else if (kind == "error") {
            output.error = rest;
        }
    }
    return output;
}

class HelperClientWithDaemon : public ::testing::Test {
protected:
    // The order matters: the daemon is installed first, then wrapped, then signed, and started
    // only when its files are final. Without the test account nothing is installed.
    void SetUp() override {
        user = helper::testing::caller();
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        driver = velmar::testing::installDaemonAndKitClient(paths, VELMAR_HELPERCLIENT_DRIVER);
        velmar::testing::givePrivateHomeToDaemon(paths, *user);
        // The client checks the installed daemon's signature: the wrapper that gives the
        // daemon its private home is signed as the daemon.
        velmar::testing::signInstalledDaemon(paths);
        daemon = std::make_unique<velmar::testing::RunningDaemon>(paths);
    }

    // Runs the program as the test account, with the temporary root passed in its environment. A
    // status other than 0 fails the test, so the driver is expected to end normally even when it
    // prints an error.
    DriverOutput run(const fs::path& program, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"/usr/sbin/runuser", "-u", user->name, "--", program.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto result = velmar::testing::runCommand(command, {"VELMAR_SYSTEM_ROOT=" + root.path().string()});
        EXPECT_EQ(result.status, 0) << result.standardError;
        return parse(result);
    }

    // The paths are made from the root, so it has to be declared before them. The daemon comes
    // last and is therefore destroyed first, while the folder it was started with still exists.
    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::optional<TestUser> user;
    fs::path driver;
    std::unique_ptr<velmar::testing::RunningDaemon> daemon;
};

TEST_F(HelperClientWithDaemon, NegotiatesTheStatusStartingAtVersionFour) {
    auto output = run(driver, {"status"});
    ASSERT_TRUE(output.reply) << output.error.value_or("no reply");
    // A single request means that version 4 was accepted at the first attempt, with no step down
    // to an older one.
    ASSERT_EQ(output.sent.size(), 1u);
    EXPECT_EQ(output.sent[0][0], "status");
    EXPECT_EQ(output.sent[0][1], "4");
    auto status = decodeLimitedJSON<HelperStatusResponse>(bytesOf(*output.reply));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->protocolVersion, 4);
    EXPECT_EQ(status->state, HelperServiceState::ready);
    EXPECT_EQ(output.order.back(), "negotiated");
}

TEST_F(HelperClientWithDaemon, CreationProgressArrivesInOrderBeforeTheReply) {
    const fs::path source = helper::testing::makeBundle(
        paths.resolve("/Applications/Sample.app"),
        {.bundleIdentifier = "com.example.Sample", .payload = helper::testing::PayloadKind::elf});
    const Uuid cloneID = Uuid::random();
    // The short identifier is derived from the clone's identifier, not chosen freely.
    const CreateCloneRequest request{cloneID, shortIDFor(cloneID), source.string(), "com.example.Sample", "工作分身",
                                     std::nullopt};
    const fs::path requestFile = paths.resolve("/var/exchange/create.json");
    // The driver reads the request from this file under the test account, hence the mode that lets
    // everyone read it.
    velmar::testing::writeTextFile(requestFile, textOf(*encodeLimitedJSON(request)), 0644);

    auto output = run(driver, {"create", requestFile.string()});
    ASSERT_TRUE(output.reply) << output.error.value_or("no reply");
    EXPECT_EQ(decodeLimitedJSON<CreateCloneResponse>(bytesOf(*output.reply))->cloneID, cloneID);

    std::vector<HelperProgressStage> stages;
    for (const auto& update : output.progress) {
        stages.push_back(update.stage);
        EXPECT_EQ(update.operationID.text(), output.sent.at(0).at(3));
    }
    EXPECT_EQ(stages, (std::vector<HelperProgressStage>{HelperProgressStage::preflight, HelperProgressStage::copying,
                                                        HelperProgressStage::configuring, HelperProgressStage::signing,
                                                        HelperProgressStage::verifying, HelperProgressStage::registering,
                                                        HelperProgressStage::finished}));
    // Every update came before the reply.
    const auto reply = std::ranges::find(output.order, "reply");
    // Only the kinds before the first reply are counted. The stages above add up to seven updates,
    // so one arriving late would make this six.
    EXPECT_EQ(std::count(output.order.begin(), reply, "progress"), 7);
}

TEST_F(HelperClientWithDaemon, AnUnsignedClientIsCutOffAsAnInterruptedConnection) {
    // The same driver program as in the other tests, so the difference lies in how this bundle is
    // installed.
    const fs::path unsigned_ = velmar::testing::installSignedApp(paths, "Unsigned", VELMAR_HELPERCLIENT_DRIVER, {});
    auto output = run(unsigned_, {"status"});
    EXPECT_EQ(output.error, "connectionInterrupted");
    // An interrupted connection is not taken for a refused version: the client does not try again
    // with an older one.
    EXPECT_EQ(output.sent.size(), 1u);
}

}  // namespace
}  // namespace velmar::app
