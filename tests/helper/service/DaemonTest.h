/*
 * Gives the daemon tests their common ground: a fixture that installs the components and the kit
 * client on a temporary root and starts the daemon there, and helpers that build requests and
 * decode replies. A test writes its envelope with requestFile, names that file to the probe
 * through probeAs or probeAsUser, and hands the printed lines to responseOn. SetUp has to finish
 * first, as it fills the account, program, folder and daemon that those calls use.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "tests/helper/service/DaemonFixture.h"

// The daemon on a temporary root with the signed kit client, which runs as the test account.
namespace velmar::testing {

namespace fs = std::filesystem;
using namespace protocol;

inline constexpr char helperService[] = "com.ostry.velma.helper";
inline constexpr char gatekeeperService[] = "com.ostry.velma.gatekeeper";

inline fs::path installProbeApp(const SystemPaths& paths, const std::string& name, const ProbeSigning& signing) {
    return installSignedApp(paths, name, VELMAR_PROBE_EXECUTABLE, signing);
}

// Reads one printed reply; a test failure when it is not a response envelope.
inline HelperResponseEnvelope responseOn(const std::string& line) {
    auto decoded = decodeLimitedJSON<HelperResponseEnvelope>(bytesOf(line));
    EXPECT_TRUE(decoded) << "not a response: " << line.substr(0, 200);
    // The failure is recorded by now; the default envelope only spares the caller a read of an
    // empty result.
    return decoded ? *decoded : HelperResponseEnvelope{};
}

inline HelperRequestEnvelope request(HelperOperation operation, Bytes payload, std::int64_t version = 4,
                                     Uuid operationID = Uuid::random()) {
    return {version, Uuid::random(), operationID, operation, std::move(payload)};
}

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        user = testUser();
        // A failure ends SetUp here, and googletest then skips the test body, so tests can
        // dereference user unchecked.
        ASSERT_TRUE(user) << ::velmar::testing::missingTestUser;
        installHelperComponents(root.path());
        probe = installProbeApp(paths, "VelmarKit", {"com.ostry.velmakit"});
        // Requests are files the unprivileged probe can read.
        requests = paths.resolve("/var/requests");
        fs::create_directories(requests);
        daemon = std::make_unique<RunningDaemon>(paths);
    }

    fs::path requestFile(const std::string& name, const Bytes& bytes) {
        fs::path file = requests / name;
        writeTextFile(file, textOf(bytes), 0644);
        return file;
    }
    fs::path requestFile(const std::string& name, const HelperRequestEnvelope& envelope) {
        return requestFile(name, std::move(encodeLimitedJSON(envelope)).value());
    }

    std::vector<std::string> probeAs(const std::optional<TestUser>& caller, const fs::path& program,
                                     std::vector<std::string> arguments, const char* service = helperService) {
        // runProbe wants the socket first, so callers pass only the probe's command and its
        // arguments.
        arguments.insert(arguments.begin(), paths.socketPath(service).string());
        auto result = runProbe(program, caller, arguments);
        EXPECT_EQ(result.status, 0) << result.standardError;
        return outputLines(result);
    }
    std::vector<std::string> probeAsUser(std::vector<std::string> arguments) {
        return probeAs(user, probe, std::move(arguments));
    }

    // Order matters: paths is made from root, and daemon comes last so that it is destroyed first,
    // while the root it runs on still exists.
    TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::optional<TestUser> user;
    fs::path probe;
    fs::path requests;
    std::unique_ptr<RunningDaemon> daemon;
};

}  // namespace velmar::testing
