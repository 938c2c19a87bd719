// A clone's keeper claimed and its bus started before the keeper's program loads, handed across
// the exec as descriptors: the keeper takes over only a claim that is truly its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/process/SessionEnvironment.h"
#include "platform/tools/clonebus/EarlyKeeperClaim.h"
#include "tests/support/TestSupport.h"

namespace velmar::tools {
namespace {

using velmar::testing::TemporaryFolder;

class EarlyKeeperClaimTest : public ::testing::Test {
protected:
    std::vector<std::string> environment() const {
        auto environment = process::currentEnvironment();
        environment.push_back("XDG_RUNTIME_DIR=" + runtime.runtime.string());
        return environment;
    }

    TemporaryFolder folder;
    CloneRuntime runtime{folder.path(), folder.path()};
};

// What the process that becomes the keeper hands on, the keeper takes over: the claim still
// held (no other start claims the clone) and the bus, its child, listening.
TEST_F(EarlyKeeperClaimTest, WhatIsHandedOnIsTakenOver) {
    auto claim = EarlyKeeperClaim::make(runtime, environment());
    ASSERT_TRUE(claim);
    const auto arguments = claim->handOn();
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(arguments[0], EarlyKeeperClaim::claimOption);
    EXPECT_EQ(arguments[2], EarlyKeeperClaim::busOption);

    auto taken = EarlyKeeperClaim::takeOver(runtime, arguments[1], arguments[3]);
    ASSERT_TRUE(taken) << taken.error().message;
    auto again = KeeperChannel::claim(runtime.keeperLock(), runtime.keeperSocket());
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "a second start claimed the clone";
    auto address = taken->bus.awaitListening();
    EXPECT_TRUE(address) << address.error().message;
    taken->bus.stop();
}

struct Forgery {
    const char* name;
    // The two options' values, made from a claim whose own descriptors are given.
    std::function<std::pair<std::string, std::string>(int lock, int socket, pid_t bus, int address)> values;
};

class AForgedHandOn : public EarlyKeeperClaimTest, public ::testing::WithParamInterface<Forgery> {};

// A claim not held, a socket not listening, a bus that is no child of the keeper's, or words
// that are no descriptors: refused, and the real claim stays held.
TEST_P(AForgedHandOn, IsRefused) {
    auto claim = EarlyKeeperClaim::make(runtime, environment());
    ASSERT_TRUE(claim);
    const auto arguments = claim->handOn();
    const auto lock = std::stoi(arguments[1]);
    const auto socket = std::stoi(arguments[1].substr(arguments[1].find(',') + 1));
    const auto bus = std::stoi(arguments[3]);
    const auto address = std::stoi(arguments[3].substr(arguments[3].find(',') + 1));
    const auto [claimed, started] = GetParam().values(lock, socket, bus, address);

    auto taken = EarlyKeeperClaim::takeOver(runtime, claimed, started);
    EXPECT_FALSE(taken);
    auto again = KeeperChannel::claim(runtime.keeperLock(), runtime.keeperSocket());
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again) << "the real claim was let go";
    ::kill(bus, SIGTERM);
    ::waitpid(bus, nullptr, 0);
    for (int fd : {lock, socket, address}) ::close(fd);
}

std::string pair(int first, int second) { return std::to_string(first) + "," + std::to_string(second); }

INSTANTIATE_TEST_SUITE_P(
    Forgeries, AForgedHandOn,
    ::testing::Values(
        Forgery{"ALockOfAnotherFile",
                [](int, int socket, pid_t bus, int address) {
                    const int other = ::open("/etc/hostname", O_RDONLY | O_CLOEXEC);
                    return std::pair(pair(other, ::dup(socket)), pair(bus, ::dup(address)));
                }},
        Forgery{"ASocketOfAnotherName",
                [](int lock, int, pid_t bus, int address) {
                    const int other = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                    sockaddr_un name{};
                    name.sun_family = AF_UNIX;
                    std::snprintf(name.sun_path, sizeof name.sun_path, "/tmp/velmar-forged-keeper-%d", int(::getpid()));
                    ::unlink(name.sun_path);
                    (void)!::bind(other, reinterpret_cast<const sockaddr*>(&name), sizeof name);
                    (void)!::listen(other, 1);
                    ::unlink(name.sun_path);
                    return std::pair(pair(::dup(lock), other), pair(bus, ::dup(address)));
                }},
        Forgery{"ASocketNotListening",
                [](int lock, int, pid_t bus, int address) {
                    const int unbound = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                    return std::pair(pair(::dup(lock), unbound), pair(bus, ::dup(address)));
                }},
        Forgery{"ABusNotOurs",
                [](int lock, int socket, pid_t, int address) {
                    return std::pair(pair(::dup(lock), ::dup(socket)), pair(1, ::dup(address)));
                }},
        Forgery{"Words", [](int, int, pid_t, int) { return std::pair(std::string("lock,socket"), std::string("1,x")); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::tools
