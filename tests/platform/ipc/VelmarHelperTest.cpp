/*
 * Runs the helper executable in a child process and checks it from outside, through its sockets
 * and exit status. The fixture holds the temporary root and the child's process id: startDaemon
 * sets the id, stopDaemon clears it, and TearDown kills a child that a failed test left running.
 * Ordinary callers are child processes under the test user, while the test process itself is the
 * root caller.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/ipc/Client.h"
#include "tests/platform/ipc/IpcTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

constexpr const char* serviceNames[] = {"com.ostry.velma.helper", "com.ostry.velma.gatekeeper"};

// Returns only when execl fails, so the caller must end its process next; both callers use 127.
void execHelper(const std::filesystem::path& systemRoot) {
    ::setenv(systemRootVariable, systemRoot.c_str(), 1);
    ::execl(VELMAR_HELPER_EXECUTABLE, VELMAR_HELPER_EXECUTABLE, static_cast<char*>(nullptr));
}

class VelmarHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        user = testUser();
        if (!user) GTEST_SKIP() << "the account " << testUserName << " is missing";
    }

    void TearDown() override {
        // The id is -1 after a skip or a stop, and kill with -1 would signal every process it may
        // reach.
        if (daemon > 0) {
            ::kill(daemon, SIGKILL);
            waitForExit(daemon);
        }
    }

    void startDaemon() {
        daemon = ::fork();
        ASSERT_GE(daemon, 0);
        if (daemon == 0) {
            execHelper(root.path());
            ::_exit(127);
        }
        // fork returns before the child has opened its sockets, so each is polled until it accepts
        // a connection.
        for (const char* name : serviceNames)
            ASSERT_TRUE(eventually([&] { return rawConnect(root.systemPaths().socketPath(name)).isValid(); }))
                << "the daemon does not listen for " << name;
    }

    int stopDaemon(int signal) {
        ::kill(daemon, signal);
        int status = waitForExit(daemon);
        daemon = -1;
        return status;
    }

    TemporaryRoot root;
    std::optional<TestUser> user;
    pid_t daemon = -1;
};

TEST_F(VelmarHelperTest, AnswersUsersWithAnEmptyReplyRefusesRootAndStopsOnSigterm) {
    startDaemon();
    for (const char* name : serviceNames) {
        SCOPED_TRACE(name);
        const auto socketPath = root.systemPaths().socketPath(name);
        // The status tells which step failed: 2 connecting, 3 the call, 4 a reply with content.
        int status = runAsUser(*user, [&] {
            auto client = ipc::Client::connect(socketPath);
            if (!client) return 2;
            auto reply = (*client)->call(bytesOf("{}"));
            if (!reply) return 3;
            return reply->empty() ? 0 : 4;
        });
        EXPECT_EQ(status, 0);

        auto rootClient = ipc::Client::connect(socketPath);
        ASSERT_TRUE(rootClient) << rootClient.error().message;
        EXPECT_FALSE((*rootClient)->call(bytesOf("{}"))) << "a root caller is closed without a reply";
    }

    EXPECT_EQ(stopDaemon(SIGTERM), 0);
    for (const char* name : serviceNames)
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root.systemPaths().socketPath(name))));
}

TEST_F(VelmarHelperTest, RefusesToStartWithoutRoot) {
    // The 1 must come from the helper itself, since a failed exec gives 127.
    EXPECT_EQ(runAsUser(*user,
                        [&] {
                            execHelper(root.path());
                            return 127;
                        }),
              1);
    EXPECT_FALSE(std::filesystem::exists(root.systemPaths().socketFolder()));
}

}  // namespace
}  // namespace velmar::testing
