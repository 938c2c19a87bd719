// What the daemon's memory grows by while one user holds as many connections as it may (64),
// from a process whose environment is as large as the kernel lets one be (5.7 MiB, with the
// stack's limit raised) and from one with a small environment, against the memory one user's
// connections may cost: 16 MiB, a quarter of a mebibyte each.
//
// Run as root: the benchmark fills a temporary system root with the install step, installs the
// tests' probe as the signed application, starts the daemon and runs the probe as the account
// "velmartest", which opens its 64 connections and holds them until the daemon serves each on a
// thread of its own. The figure is the daemon's peak resident memory (VmHWM) over its resident
// memory before, the largest of the rounds.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/helper/ProbeStart.h"
#include "bench/support/AlternatingRounds.h"
#include "tests/helper/service/DaemonFixture.h"

namespace {

using namespace velmar;
namespace fsys = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t mebibyte = 1024 * 1024;
constexpr std::size_t connections = 64;
constexpr std::size_t budget = 16 * mebibyte;
// The kernel takes no entry of more than 128 KiB, and no environment of more than 6 MiB.
constexpr std::size_t entryBytes = 127 * 1024;
constexpr std::size_t largeEntries = 45;

std::vector<std::string> environmentOf(std::size_t entries) {
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "DISPLAY=:93", "LANG=C.UTF-8"};
    for (std::size_t i = 0; i < entries; ++i)
        environment.push_back("VELMAR_BENCH_" + std::to_string(i) + "=" + std::string(entryBytes - 20, 'x'));
    return environment;
}

std::size_t environmentBytes(const std::vector<std::string>& environment) {
    std::size_t bytes = 0;
    for (const auto& entry : environment) bytes += entry.size() + 1;
    return bytes;
}

// The daemon's growth while the user holds its connections from a process with `environment`;
// none when the probe could not hold them.
std::optional<std::size_t> growthWith(testing::RunningDaemon& daemon, const std::string& socket,
                                      const testing::TestUser& user, const fsys::path& probe, const fsys::path& readyFolder,
                                      const std::vector<std::string>& environment) {
    static int made = 0;
    const auto ready = readyFolder / ("ready-" + std::to_string(++made));
    const auto before = daemon.residentBytes();
    const auto descriptorsBefore = daemon.openDescriptorCount();
    const auto threadsBefore = daemon.threadCount();
    daemon.resetPeakResidentBytes();
    const pid_t holder = bench::startProbeAsUser(
        user, probe, {socket, "raw", std::to_string(connections), "-", "60", ready.string()}, environment, true);
    // Held once each connection is served by a thread of its own, which the daemon gives it once
    // it has accepted it (the threads that waited to accept, up to 4, among them).
    bool held = false;
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
        if (fsys::exists(ready) && daemon.threadCount() + 4 >= threadsBefore + connections) {
            held = true;
            break;
        }
    }
    std::this_thread::sleep_for(500ms);
    const auto peak = daemon.peakResidentBytes();
    ::kill(holder, SIGTERM);
    testing::waitForExit(holder);
    // Until the daemon has closed them all.
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         daemon.openDescriptorCount() > descriptorsBefore && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(10ms);
    if (!held) return std::nullopt;
    return peak > before ? peak - before : 0;
}

}  // namespace

// Usage (as root): caller_environment_bench [ROUNDS]
int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run the benchmark as root\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto user = testing::testUser();
    if (!user) {
        std::fprintf(stderr, "the account %s is missing\n", testing::testUserName);
        return 1;
    }
    testing::TemporaryRoot root;
    const auto paths = root.systemPaths();
    const auto probe = testing::installDaemonAndKitClient(paths, VELMAR_PROBE_EXECUTABLE);
    const auto readyFolder = paths.resolve("/var/ready");
    fsys::create_directories(readyFolder);
    testing::chownTree(readyFolder, user->uid, user->gid);
    testing::RunningDaemon daemon(paths);
    const auto socket = paths.socketPath("com.ostry.velma.helper").string();

    bench::printMachine();
    std::printf("load %.1f\n", bench::loadAverage());
    const auto large = environmentOf(largeEntries);
    const auto small = environmentOf(0);
    // A first round of each makes what lives as long as the daemon; it is not counted.
    growthWith(daemon, socket, *user, probe, readyFolder, small);
    growthWith(daemon, socket, *user, probe, readyFolder, large);
    std::size_t largest = 0, largestSmall = 0;
    for (int round = 0; round < rounds; ++round) {
        auto withLarge = growthWith(daemon, socket, *user, probe, readyFolder, large);
        auto withSmall = growthWith(daemon, socket, *user, probe, readyFolder, small);
        if (!withLarge || !withSmall) {
            std::fprintf(stderr, "the probe did not hold its connections\n");
            return 2;
        }
        std::printf("round %d: %.1f MiB with the large environment, %.1f MiB with the small one\n", round + 1,
                    double(*withLarge) / mebibyte, double(*withSmall) / mebibyte);
        largest = std::max(largest, *withLarge);
        largestSmall = std::max(largestSmall, *withSmall);
    }
    std::printf("load %.1f\n", bench::loadAverage());
    const bool met = largest <= budget;
    std::printf("daemon's growth for %zu connections of one user, environment %.1f MiB: %.1f MiB (environment %zu "
                "bytes: %.1f MiB), budget <= %zu MiB: %s\n",
                connections, double(environmentBytes(large)) / mebibyte, double(largest) / mebibyte,
                environmentBytes(small), double(largestSmall) / mebibyte, budget / mebibyte, met ? "met" : "missed");
    return met ? 0 : 1;
}
