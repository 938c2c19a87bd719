// A program installed set-group-ID to the application's group, as the application is: the
// group is only on the connections it makes (its connector's), neither it nor any program it
// starts holds it, and the user can neither trace it nor read its memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <sstream>

#include "platform/ipc/ApplicationGroup.h"
#include "platform/ipc/PeerCredentials.h"
#include "platform/ipc/UnixSocket.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;

// What the probe's connector, serving the socket `served`, gives it for `asked`: the
// probe's line, and who connected at the listener, if anyone did.
struct ConnectorAnswer {
    std::vector<std::string> printed;
    std::optional<ipc::PeerCredentials> peer;
};

class ApplicationGroupTest : public ::testing::Test {
public:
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

    // Runs the probe as the user, its connector serving `served`, asking for `asked`; then
    // takes what reached the listener.
    ConnectorAnswer ask(const fs::path& program, const fs::path& served, const fs::path& asked, int listening) {
        ConnectorAnswer answer;
        answer.printed = asUser(program, {"connect", served.string(), asked.string()});
        // A connection made is queued by the time the probe has ended.
        velmar::fs::UniqueFd accepted(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (accepted) answer.peer = ipc::readPeerCredentials(accepted.get()).value();
        return answer;
    }

    // A socket a process of the user listens on, found at `path` in root's folders and made
    // root's: only the listener is the user's.
    void listenAsUserAt(const fs::path& path, velmar::fs::UniqueFd& listening) {
        const fs::path userFolder = root.path() / "user";
        fs::create_directories(userFolder);
        ASSERT_EQ(::chown(userFolder.c_str(), user->uid, user->gid), 0);
        listening = listenAsUser(*user, userFolder / "bound.sock");
        ASSERT_EQ(::rename((userFolder / "bound.sock").c_str(), path.c_str()), 0);
        ASSERT_EQ(::lchown(path.c_str(), 0, 0), 0);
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
    const fs::path served = root.path() / "run/velmar/service.sock";
    fs::create_directories(served.parent_path());
    auto listening = ipc::bindUnixSocket(served, 0666);
    ASSERT_TRUE(listening);
    EXPECT_EQ(ask(installed, served, served, listening->get()).peer->gid, group);
    // A copy has no connector: its connections carry the user's group.
    EXPECT_EQ(ask(copy, served, served, listening->get()).peer->gid, user->gid);
}

// A socket that is not the daemon's, however it is asked for: the connector hands no
// connection with the group over, and connects none where the socket's place tells.
struct RefusedSocket {
    const char* name;
    // Makes the socket the probe asks for below the root, listening on the descriptor given
    // back; the probe's connector serves `served`.
    std::function<fs::path(ApplicationGroupTest&, const fs::path& served, velmar::fs::UniqueFd& listening)> make;
    // Who listens is known only once connected: that connection the connector drops at once.
    bool connectsToLearnTheListener = false;
};

class ConnectorRefusalTest : public ApplicationGroupTest, public ::testing::WithParamInterface<RefusedSocket> {};

TEST_P(ConnectorRefusalTest, GetsNoConnection) {
    const fs::path served = root.path() / "run/velmar/service.sock";
    fs::create_directories(served.parent_path());
    velmar::fs::UniqueFd listening;
    const fs::path asked = GetParam().make(*this, served, listening);
    ASSERT_TRUE(listening);
    auto answer = ask(installed, served, asked, listening.get());
    EXPECT_EQ(answer.printed, std::vector<std::string>{"refused " + std::to_string(EACCES)});
    if (!GetParam().connectsToLearnTheListener) {
        EXPECT_FALSE(answer.peer) << "connected as " << answer.peer->uid;
    }
}

INSTANTIATE_TEST_SUITE_P(
    SocketsNotServed, ConnectorRefusalTest,
    ::testing::Values(
        RefusedSocket{"RootsSocketItDoesNotServe",
                      [](ApplicationGroupTest&, const fs::path& served, velmar::fs::UniqueFd& listening) {
                          const fs::path other = served.parent_path() / "other.sock";
                          listening = std::move(*ipc::bindUnixSocket(other, 0666));
                          return other;
                      }},
        RefusedSocket{"TheServedPathASocketOfTheUsers",
                      [](ApplicationGroupTest& test, const fs::path& served, velmar::fs::UniqueFd& listening) {
                          listening = std::move(*ipc::bindUnixSocket(served, 0666));
                          EXPECT_EQ(::lchown(served.c_str(), test.user->uid, test.user->gid), 0);
                          return served;
                      }},
        RefusedSocket{"TheServedPathInAFolderOfTheUsers",
                      [](ApplicationGroupTest& test, const fs::path& served, velmar::fs::UniqueFd& listening) {
                          listening = std::move(*ipc::bindUnixSocket(served, 0666));
                          EXPECT_EQ(::chown(served.parent_path().c_str(), test.user->uid, test.user->gid), 0);
                          return served;
                      }},
        RefusedSocket{"TheServedPathInAFolderAnyoneMayWrite",
                      [](ApplicationGroupTest&, const fs::path& served, velmar::fs::UniqueFd& listening) {
                          listening = std::move(*ipc::bindUnixSocket(served, 0666));
                          EXPECT_EQ(::chmod(served.parent_path().c_str(), 01777), 0);
                          return served;
                      }},
        // Root's file and folders, but a process of the user listens there.
        RefusedSocket{"TheServedPathListenedOnByTheUser",
                      [](ApplicationGroupTest& test, const fs::path& served, velmar::fs::UniqueFd& listening) {
                          test.listenAsUserAt(served, listening);
                          return served;
                      },
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApplicationGroupTest, TheUserCanNeitherTraceItNorReadItsMemory) {
    EXPECT_EQ(traceAsUser(installed), std::make_pair(EPERM, EACCES));
    // The same program without the group is the user's like any other.
    EXPECT_EQ(traceAsUser(copy), std::make_pair(0, 0));
}

}  // namespace
}  // namespace velmar::testing
