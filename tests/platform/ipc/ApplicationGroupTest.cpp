// A program installed set-group-ID to the application's group, as the application is: the
// group is only on the connections it makes (its connector's), neither it nor any program it
// starts holds it, and the user can neither trace it nor read its memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <thread>

#include "platform/ipc/ApplicationGroup.h"
#include "platform/ipc/PeerCredentials.h"
#include "platform/ipc/UnixSocket.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;

class ApplicationGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        user = testUser();
        ASSERT_TRUE(user) << missingTestUser;
        group = ipc::applicationGroupID();
        ASSERT_TRUE(group) << "the group " << ipc::applicationGroupName() << " is missing (scripts/install-deps)";
        installed = root.path() / "installed";
        copy = root.path() / "copy";
        fs::copy_file(VELMAR_APPLICATION_GROUP_PROBE, installed);
        fs::copy_file(VELMAR_APPLICATION_GROUP_PROBE, copy);
        fs::permissions(copy, fs::perms(0755));
        giveToApplicationGroup(installed);
    }

    std::vector<std::string> asUser(const fs::path& program, const std::vector<std::string>& arguments) {
        std::vector<std::string> command{"/usr/sbin/runuser", "-u", user->name, "--", program.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto result = runCommand(command);
        EXPECT_EQ(result.status, 0) << result.standardError;
        std::vector<std::string> lines;
        std::istringstream stream(result.standardOutput);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    // As the user: starts the program and, once it runs, tries to attach to it and to open its
    // memory. Gives the two errors (0: it could).
    std::pair<int, int> traceAsUser(const fs::path& program) {
        int report[2];
        EXPECT_EQ(::pipe(report), 0);
        const pid_t tracer = ::fork();
        if (tracer == 0) {
            const gid_t own = user->gid;
            if (::setgroups(1, &own) != 0 || ::setresgid(own, own, own) != 0 ||
                ::setresuid(user->uid, user->uid, user->uid) != 0)
                ::_exit(120);
            int input[2], output[2];
            if (::pipe(input) != 0 || ::pipe(output) != 0) ::_exit(121);
            const pid_t traced = ::fork();
            if (traced == 0) {
                ::dup2(input[0], STDIN_FILENO);
                ::dup2(output[1], STDOUT_FILENO);
                ::close(input[1]);
                ::execl(program.c_str(), program.c_str(), "pause", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(input[0]);
            ::close(output[1]);
            char ready[6] = {};
            if (::read(output[0], ready, 6) != 6) ::_exit(122);
            int errors[2] = {0, 0};
            if (::ptrace(PTRACE_ATTACH, traced, nullptr, nullptr) != 0) {
                errors[0] = errno;
            } else {
                ::waitpid(traced, nullptr, __WALL);
                ::ptrace(PTRACE_DETACH, traced, nullptr, nullptr);
            }
            const std::string memory = "/proc/" + std::to_string(traced) + "/mem";
            int fd = ::open(memory.c_str(), O_RDONLY);
            if (fd < 0) errors[1] = errno;
            else ::close(fd);
            (void)!::write(report[1], errors, sizeof errors);
            ::close(input[1]);
            ::waitpid(traced, nullptr, 0);
            ::_exit(0);
        }
        ::close(report[1]);
        int errors[2] = {-1, -1};
        EXPECT_EQ(::read(report[0], errors, sizeof errors), static_cast<ssize_t>(sizeof errors));
        ::close(report[0]);
        EXPECT_EQ(waitForExit(tracer), 0);
        return {errors[0], errors[1]};
    }

    TemporaryRoot root;
    std::optional<TestUser> user;
    std::optional<gid_t> group;
    fs::path installed;
    fs::path copy;
};

TEST_F(ApplicationGroupTest, TheGroupIsSetAsideAtStartAndNoProgramItStartsHoldsIt) {
    const std::string own = std::to_string(user->gid);
    // Its connector keeps the group; the program keeps none of it, as the browser engine's
    // sandbox requires of the program it runs in.
    EXPECT_EQ(asUser(installed, {"ids"}), std::vector<std::string>{own + " " + own + " " + own});
    EXPECT_EQ(asUser(installed, {"child"}), std::vector<std::string>{"Gid:\t" + own + "\t" + own + "\t" + own + "\t" + own});
    // A copy the user makes runs without the group.
    EXPECT_EQ(asUser(copy, {"ids"}), std::vector<std::string>{own + " " + own + " " + own});
    // Installed set-group-ID to another group (root's, by mistake): that group is not kept.
    ASSERT_EQ(::chmod(copy.c_str(), 02755), 0);
    EXPECT_EQ(asUser(copy, {"ids"}), std::vector<std::string>{own + " " + own + " " + own});
}

TEST_F(ApplicationGroupTest, ItsConnectionsCarryTheGroupItsThreadsDoNotHold) {
    const fs::path socketPath = root.path() / "service.sock";
    auto listening = ipc::bindUnixSocket(socketPath, 0666);
    ASSERT_TRUE(listening);
    auto peerGroup = [&](const fs::path& program) -> std::optional<gid_t> {
        std::optional<gid_t> seen;
        std::thread server([&] {
            pollfd ready{listening->get(), POLLIN, 0};
            if (::poll(&ready, 1, 10000) != 1) return;
            velmar::fs::UniqueFd accepted(::accept4(listening->get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (auto peer = ipc::readPeerCredentials(accepted.get())) seen = peer->gid;
        });
        EXPECT_EQ(asUser(program, {"connect", socketPath.string()}), std::vector<std::string>{std::to_string(user->gid)});
        server.join();
        return seen;
    };
    EXPECT_EQ(peerGroup(installed), group);
    EXPECT_EQ(peerGroup(copy), std::optional<gid_t>(user->gid));
}

TEST_F(ApplicationGroupTest, TheUserCanNeitherTraceItNorReadItsMemory) {
    EXPECT_EQ(traceAsUser(installed), std::make_pair(EPERM, EACCES));
    // The same program without the group is the user's like any other.
    EXPECT_EQ(traceAsUser(copy), std::make_pair(0, 0));
}

}  // namespace
}  // namespace velmar::testing
