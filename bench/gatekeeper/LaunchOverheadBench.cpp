// The launcher's own cost: hyperfine (-N, no shell) times a clone's launcher redeeming a
// token and running a payload that exits at once, against that payload run directly, in
// the same run. The difference of the medians is what the launcher adds to a clone's start;
// the target is at most 5 ms. A minimal spawner (start the payload, wait, exit) is timed in
// the same run to show how much of that the machine's own process start costs. A stand-in
// launcher service in this process answers every redemption with the payload's instruction.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "helper/protocol/LauncherCodec.h"
#include "tests/gatekeeper/FakeLauncherService.h"
#include "tests/support/TestSupport.h"

using namespace velmar;

int main(int argc, char** argv) {
    const std::string runs = argc > 1 ? argv[1] : "300";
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

    const auto report = folder.path() / "hyperfine.json";
    const std::string viaLauncher = launcher.string() + " --velmar-launch-token q83vEjRWeJq8+3wEjRWeJq83vASNFZ4mrze8BI0Vng=";
    auto run = testing::runCommand({"/usr/bin/hyperfine", "-N", "--style", "basic", "--warmup", "20", "--runs", runs,
                                    "--export-json", report.string(), "-n", "launcher", viaLauncher, "-n",
                                    "payload", payload.string(), "-n", "minimal spawner",
                                    std::string(VELMAR_SPAWN_FLOOR_EXECUTABLE) + " " + payload.string()});
    std::fputs(run.standardOutput.c_str(), stdout);
    if (run.status != 0) {
        std::fputs(run.standardError.c_str(), stderr);
        return 2;
    }

    const auto results = nlohmann::json::parse(testing::readTextFile(report))["results"];
    const double launcherMedian = results[0]["median"].get<double>() * 1000;
    const double payloadMedian = results[1]["median"].get<double>() * 1000;
    const double floorMedian = results[2]["median"].get<double>() * 1000;
    const double added = launcherMedian - payloadMedian;
    std::printf("median via launcher %.3f ms, payload alone %.3f ms: the launcher adds %.3f ms (target <= 5 ms): %s\n"
                "a minimal spawner adds %.3f ms of that; the launcher's own work %.3f ms\n",
                launcherMedian, payloadMedian, added, added <= 5.0 ? "met" : "missed", floorMedian - payloadMedian,
                launcherMedian - floorMedian);
    return added <= 5.0 ? 0 : 1;
}
