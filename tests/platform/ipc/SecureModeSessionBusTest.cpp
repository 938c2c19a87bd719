// The session bus of a program in secure mode: which address it trusts, and the application's
// own program reaching a bus as the test account when it is installed set-group-ID, as it is.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "platform/ipc/ApplicationGroup.h"
#include "platform/ipc/SecureModeSessionBus.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

namespace fs = std::filesystem;

// One environment and the bus address expected from it.
struct AddressCase {
    const char* name;
    // A name missing from the map counts as unset, which differs from a name mapped to an empty
    // string.
    std::map<std::string, std::string> environment;
    // The answer given to every question whether a path exists, whatever the path is.
    bool runtimeBusExists;
    // Empty when no address may be trusted, so that the program goes without a bus.
    std::optional<std::string> address;
};

class SecureModeSessionBusAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SecureModeSessionBusAddressTest, OnlyAUnixSocketIsTrusted) {
    const auto& param = GetParam();
    std::vector<std::string> asked;
    // Both lookups are answered from the case itself, so neither the environment nor the files of
    // the machine running the test can change the outcome.
    ipc::SessionBusSources sources{
        [&](const char* name) -> const char* {
            auto found = param.environment.find(name);
            // Null for an unset name follows getenv. The pointer stays valid because the
            // parameter's map is not changed during the test.
            return found == param.environment.end() ? nullptr : found->second.c_str();
        },
        [&](const std::string& path) {
            asked.push_back(path);
            return param.runtimeBusExists;
        }};
    EXPECT_EQ(ipc::secureModeSessionBusAddress(sources), param.address);
}

// With unixexec, the D-Bus library runs the named program and talks to it. A program in secure
// mode must not let its caller's environment choose that.
const std::string unixexec = "unixexec:path=/tmp/program,argv1=x";
// One unacceptable entry rejects the whole variable, even after a good one, as "unix:path=/a;"
// followed by unixexec shows. The runtime folder is then tried, and needs an absolute path and an
// existing bus. Its path is escaped because a comma, equals sign or semicolon would otherwise be
// read as address syntax: in "/run/a b,c=d;e" the space becomes %20, the comma %2c, the equals
// sign %3d and the semicolon %3b.
INSTANTIATE_TEST_SUITE_P(
    Addresses, SecureModeSessionBusAddressTest,
    ::testing::Values(
        AddressCase{"UnixPath", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1001/bus"}}, false,
                    "unix:path=/run/user/1001/bus"},
        AddressCase{"AbstractWithGuid",
                    {{"DBUS_SESSION_BUS_ADDRESS", "unix:abstract=/tmp/dbus-x,guid=0123456789abcdef"}}, false,
                    "unix:abstract=/tmp/dbus-x,guid=0123456789abcdef"},
        AddressCase{"TwoUnixEntries", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/a;unix:abstract=b"}}, false,
                    "unix:path=/a;unix:abstract=b"},
        // Addresses that start a program or read a file fall back to the runtime folder's bus.
        AddressCase{"ProgramToStart",
                    {{"DBUS_SESSION_BUS_ADDRESS", unixexec}, {"XDG_RUNTIME_DIR", "/run/user/1001"}}, true,
                    "unix:path=/run/user/1001/bus"},
        AddressCase{"ProgramAfterASocket", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/a;" + unixexec}}, false,
                    std::nullopt},
        AddressCase{"Autolaunch", {{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}}, false, std::nullopt},
        AddressCase{"NonceFile", {{"DBUS_SESSION_BUS_ADDRESS", "nonce-tcp:host=localhost,port=1,noncefile=/x"}},
                    false, std::nullopt},
        AddressCase{"TcpPort", {{"DBUS_SESSION_BUS_ADDRESS", "tcp:host=localhost,port=1"}}, false, std::nullopt},
        AddressCase{"UnixWithAnUnknownKey", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/a,runtime=yes"}}, false,
                    std::nullopt},
        AddressCase{"UnixWithTwoSockets", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/a,abstract=b"}}, false,
                    std::nullopt},
        AddressCase{"UnixWithoutASocket", {{"DBUS_SESSION_BUS_ADDRESS", "unix:guid=00"}}, false, std::nullopt},
        AddressCase{"Empty", {{"DBUS_SESSION_BUS_ADDRESS", ""}}, false, std::nullopt},
        AddressCase{"RuntimeFolderEscaped", {{"XDG_RUNTIME_DIR", "/run/a b,c=d;e"}}, true,
                    "unix:path=/run/a%20b%2cc%3dd%3be/bus"},
        AddressCase{"RuntimeFolderWithoutABus", {{"XDG_RUNTIME_DIR", "/run/user/1001"}}, false, std::nullopt},
        AddressCase{"RelativeRuntimeFolder", {{"XDG_RUNTIME_DIR", "run"}}, true, std::nullopt},
        AddressCase{"Nothing", {}, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A session bus of the test account's own, and the probe installed as the application is.
class SecureModeSessionBusTest : public ::testing::Test {
protected:
    // Changing owners and running commands as another account needs root. A fatal failure here
    // skips the test body, but TearDown still runs.
    void SetUp() override {
        user = testUser();
        ASSERT_TRUE(user) << missingTestUser;
        ASSERT_TRUE(ipc::applicationGroupID()) << "the group " << ipc::applicationGroupName()
                                               << " is missing (scripts/install-deps)";
        runtime = root.path() / "runtime";
        fs::create_directories(runtime);
        // The bus runs as the test account and creates its socket in this folder, so that account
        // must own it before the daemon starts.
        ASSERT_EQ(::chown(runtime.c_str(), user->uid, user->gid), 0);
        fs::permissions(runtime, fs::perms(0700));
        // With --fork the command returns while the bus runs on, and --print-pid=1 writes the
        // bus's process ID to standard output. That is the ID to signal later, not the one of
        // runuser.
        auto daemon = runCommand({"/usr/sbin/runuser", "-u", user->name, "--", "dbus-daemon", "--session", "--fork",
                                  "--print-pid=1", "--address=unix:path=" + (runtime / "bus").string()});
        ASSERT_EQ(daemon.status, 0) << daemon.standardError;
        busPid = std::stoi(daemon.standardOutput);
        installed = root.path() / "installed";
        copy = root.path() / "copy";
        fs::copy_file(VELMAR_SESSION_BUS_PROBE, installed);
        fs::copy_file(VELMAR_SESSION_BUS_PROBE, copy);
        // The same program without set-ID bits, so that it runs outside secure mode and can be
        // compared with the installed one.
        fs::permissions(copy, fs::perms(0755));
        giveToApplicationGroup(installed);
        // What an address that starts a program would start: it leaves a mark.
        marker = root.path() / "marker";
        marked = root.path() / "marked";
        // The temporary stream closes at the end of this statement. The script is then complete,
        // and no open writer keeps the kernel from executing it.
        std::ofstream(marker) << "#!/bin/sh\ntouch " << marked.string() << "\n";
        fs::permissions(marker, fs::perms(0755));
    }
    void TearDown() override {
        // Stays 0 when SetUp failed before the bus started; kill with 0 would signal the test's
        // own process group.
        if (busPid > 0) ::kill(busPid, SIGTERM);
    }

    // Runs the program as the test account with nothing but the given variables, since env -i
    // drops the inherited ones. The assignments must stand before the program's path, or env would
    // pass them on as arguments. Failing to connect is expected to exit with 0 too, so callers
    // tell the outcomes apart by the output.
    std::string run(const fs::path& program, const std::vector<std::string>& environment) {
        std::vector<std::string> command{"/usr/sbin/runuser", "-u", user->name, "--", "/usr/bin/env", "-i"};
        command.insert(command.end(), environment.begin(), environment.end());
        command.push_back(program.string());
        auto result = runCommand(command);
        EXPECT_EQ(result.status, 0) << result.standardError;
        return result.standardOutput;
    }

    std::optional<TestUser> user;
    TemporaryRoot root;
    fs::path runtime, installed, copy, marker, marked;
    pid_t busPid = 0;
};

TEST_F(SecureModeSessionBusTest, TheInstalledProgramReachesTheUsersBusAndStartsNothing) {
    const std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime / "bus").string();
    // The name that a bus assigns to a connection starts with a colon and differs from run to run,
    // so just the beginning is compared.
    EXPECT_TRUE(run(installed, {bus}).starts_with("connected :"));
    // No address is given here, so the bus has to be found as the file "bus" inside the runtime
    // folder.
    EXPECT_TRUE(run(installed, {"XDG_RUNTIME_DIR=" + runtime.string()}).starts_with("connected :"));
    EXPECT_TRUE(run(copy, {bus}).starts_with("connected :")) << "the library's own way, out of secure mode";

    EXPECT_EQ(run(installed, {"DBUS_SESSION_BUS_ADDRESS=unixexec:path=" + marker.string()}), "not connected\n");
    // A display no server holds (other tests start theirs from :0 up), so that only a bus the
    // program started could answer.
    int freeDisplay = 5900;
    // Either the socket or the lock file is enough to show that a server has the display number,
    // so both must be absent.
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(freeDisplay)) ||
           fs::exists("/tmp/.X" + std::to_string(freeDisplay) + "-lock"))
        ++freeDisplay;
    EXPECT_EQ(run(installed, {"DBUS_SESSION_BUS_ADDRESS=autolaunch:", "DISPLAY=:" + std::to_string(freeDisplay)}),
              "not connected\n");
    // A program started by mistake would run on its own, so it gets time to leave its mark before
    // the absence of the mark is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(marked)) << "an address made the program start another";
}

}  // namespace
}  // namespace velmar::testing
