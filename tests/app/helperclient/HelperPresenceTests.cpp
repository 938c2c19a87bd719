// Following the daemon through the process that listens on its socket: its end is heard at
// once, also while no request is open, and nothing is followed where nothing listens.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/helperclient/HelperPresence.h"
#include "platform/ipc/UnixSocket.h"
#include "tests/app/helperclient/HelperClientTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A process of its own listening on the path, as the daemon does, until it is ended.
class Listener {
public:
    explicit Listener(const fs::path& path) {
        pid_ = ::fork();
        if (pid_ == 0) {
            auto socket = ipc::bindUnixSocket(path, 0666);
            if (!socket) ::_exit(1);
            for (;;) ::pause();
        }
    }
    ~Listener() { end(); }
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

TEST(HelperPresence, HearsOfTheListenersEndAndFollowsNothingWhereNothingListens) {
    velmar::testing::TemporaryFolder folder;
    const fs::path socket = folder.path() / "com.ostry.velma.helper.sock";
    SocketHelperPresence presence(socket, folder.path() / "VelmarHelper");
    int ends = 0;
    QObject::connect(&presence, &HelperPresenceWatching::ended, [&] { ++ends; });
    EXPECT_FALSE(presence.follow()) << "no socket";

    auto listener = std::make_unique<Listener>(socket);
    // The socket's file shows before the listener listens on it.
    ASSERT_TRUE(eventually([&] { return presence.follow(); }));
    runEventsFor(200ms);
    EXPECT_EQ(ends, 0) << "heard of an end while the listener runs";

    listener->end();
    ASSERT_TRUE(eventually([&] { return ends > 0; }, 2s));
    EXPECT_EQ(ends, 1);
    // The socket file is still there, but nobody listens on it.
    ASSERT_TRUE(fs::exists(socket));
    EXPECT_FALSE(presence.follow());

    // A new listener, followed again; one stopped by hand reports nothing.
    fs::remove(socket);
    listener = std::make_unique<Listener>(socket);
    // The socket's file shows before the listener listens on it.
    ASSERT_TRUE(eventually([&] { return presence.follow(); }));
    presence.stop();
    listener->end();
    runEventsFor(300ms);
    EXPECT_EQ(ends, 1);
}

// The daemon's program is installed while its file is there; a removal of its package takes it.
TEST(HelperPresence, TellsWhetherTheDaemonsProgramIsInstalled) {
    velmar::testing::TemporaryFolder folder;
    const fs::path program = folder.path() / "VelmarHelper";
    SocketHelperPresence presence(folder.path() / "com.ostry.velma.helper.sock", program);
    EXPECT_FALSE(presence.isProgramInstalled());
    velmar::testing::writeTextFile(program, "program");
    EXPECT_TRUE(presence.isProgramInstalled());
    fs::remove(program);
    EXPECT_FALSE(presence.isProgramInstalled());
}

}  // namespace
}  // namespace velmar::app::testing
