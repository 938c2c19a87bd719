// The launcher's own cost: what a clone's launcher, which redeems a token and runs a payload
// that exits at once, adds to the payload's start, against what a minimal spawner (start the
// payload, wait, exit; built with the launcher's link flags) adds. Each round times a few
// starts of the launcher, of the spawner and of the payload alone, the launcher and the
// spawner in turn first; the figure is the median of the per-round ratios of the two added
// times. A stand-in launcher service in this process, served by the daemon's own listener,
// answers every redemption with the payload's instruction.
//
// For reference it then compares, the same way, a minimal redeeming client (one call frame
// out, the reply frame in, then the spawner's work; same link flags) with the spawner: the
// floor any launcher that redeems its token with the service stands on. Last, the launcher
// against that client (target: at most 1.05 times).
//
// Usage: velmar_gatekeeper_launch_bench [rounds]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/AlternatingRounds.h"
#include "helper/protocol/LauncherCodec.h"
#include "tests/gatekeeper/FakeLauncherService.h"
#include "tests/support/TestSupport.h"

extern char** environ;

using namespace velmar;

namespace {

// One start to end, in milliseconds; negative when the command failed.
double timeOnce(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto ended = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double, std::milli>(ended - started).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 51;
    testing::TemporaryRoot root;
    testing::TemporaryFolder folder;
    const auto macOS = folder.path() / "c0123456789abcdef/Clone.app/Contents/MacOS";
    std::filesystem::create_directories(macOS);
    const auto launcher = macOS / "VelmarGatekeeper";
    const auto payload = macOS / "Payload";
    std::filesystem::copy_file(VELMAR_GATEKEEPER_EXECUTABLE, launcher);
    std::filesystem::copy_file("/usr/bin/true", payload);

    protocol::CloneLaunchInstruction instruction{*Uuid::parse("01234567-89AB-CDEF-0123-456789ABCDEF"),
                                                 payload.string(), {}, {}};
    auto reply = protocol::encodeRedeemCloneLaunchResponse(protocol::RedeemCloneLaunchResponse::granted(instruction));
    gatekeeper::testing::FakeLauncherService service(root.systemPaths(), *reply);
    if (!service.isListening()) {
        std::fprintf(stderr, "the stand-in launcher service could not listen\n");
        return 2;
    }
    ::setenv(systemRootVariable, root.path().c_str(), 1);

    const std::vector<std::string> launcherStart = {launcher.string(), "--velmar-launch-token",
                                                    "q83vEjRWeJq8+3wEjRWeJq83vASNFZ4mrze8BI0Vng="};
    const std::vector<std::string> spawnerStart = {VELMAR_SPAWN_FLOOR_EXECUTABLE, payload.string()};
    auto request = protocol::encodeRedeemCloneLaunchRequest({protocol::launcherProtocolVersion, launcherStart[2]});
    const std::vector<std::string> redemptionFloorStart = {
        VELMAR_REDEMPTION_FLOOR_EXECUTABLE, root.systemPaths().socketPath(gatekeeper::gatekeeperServiceName).string(),
        textOf(*request), payload.string()};
    const std::vector<std::string> payloadStart = {payload.string()};
    // Seconds a start of `command` takes beyond a start of the payload alone, over a few of each.
    auto addedBy = [&](const std::vector<std::string>& command) -> std::optional<double> {
        constexpr int startsPerRun = 10;
        double added = 0;
        for (int i = 0; i < startsPerRun; ++i) {
            const double whole = timeOnce(command);
            const double alone = timeOnce(payloadStart);
            if (whole < 0 || alone < 0) return std::nullopt;
            added += whole - alone;
        }
        return added / startsPerRun / 1000;
    };
    bench::printMachine();
    auto summary = bench::compareInRounds(
        static_cast<std::size_t>(rounds), [&] { return addedBy(launcherStart); },
        [&] { return addedBy(spawnerStart); }, 5);
    if (!summary) {
        std::fprintf(stderr, "a start failed\n");
        return 2;
    }
    std::printf("the launcher adds %.3f ms at the median, a minimal spawner %.3f ms\n", summary->subjectMedian * 1000,
                summary->baselineMedian * 1000);
    const bool met = bench::printRatio("time the launcher adds to a start / a minimal spawner", *summary, 1.2);

    auto floor = bench::compareInRounds(
        static_cast<std::size_t>(rounds), [&] { return addedBy(redemptionFloorStart); },
        [&] { return addedBy(spawnerStart); }, 5);
    if (!floor) {
        std::fprintf(stderr, "a start of the minimal redeeming client failed\n");
        return 2;
    }
    std::printf("a minimal redeeming client adds %.3f ms at the median, the spawner %.3f ms\n",
                floor->subjectMedian * 1000, floor->baselineMedian * 1000);
    bench::printRatio("time a minimal redeeming client adds / a minimal spawner (floor, for reference)", *floor,
                      std::nullopt);

    auto toClient = bench::compareInRounds(
        static_cast<std::size_t>(rounds), [&] { return addedBy(launcherStart); },
        [&] { return addedBy(redemptionFloorStart); }, 5);
    if (!toClient) {
        std::fprintf(stderr, "a start failed\n");
        return 2;
    }
    const bool metAgainstClient =
        bench::printRatio("time the launcher adds / a minimal redeeming client", *toClient, 1.05);
    return met && metAgainstClient ? 0 : 1;
}
