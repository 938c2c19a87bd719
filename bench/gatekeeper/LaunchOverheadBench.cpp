// The launcher's own cost: the time from starting a clone's launcher, which redeems a token
// and runs a payload that exits at once, to its end, against the payload started directly.
// The difference of the medians is what the launcher adds to a clone's start; the target is
// at most 5 ms. A minimal spawner (start the payload, wait, exit) shows how much of that the
// machine's own process start costs. The three are run in turn, round after round, so that
// a change of the machine's load reaches all of them alike. A stand-in launcher service in
// this process answers every redemption with the payload's instruction.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "helper/protocol/LauncherCodec.h"
#include "tests/gatekeeper/FakeLauncherService.h"
#include "tests/support/TestSupport.h"

extern char** environ;

using namespace velmar;

namespace {

struct Subject {
    std::string name;
    std::vector<std::string> command;
    std::vector<double> milliseconds;

    double median() {
        std::sort(milliseconds.begin(), milliseconds.end());
        return milliseconds[milliseconds.size() / 2];
    }
};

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
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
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

    std::vector<Subject> subjects = {
        {"launcher", {launcher.string(), "--velmar-launch-token", "q83vEjRWeJq8+3wEjRWeJq83vASNFZ4mrze8BI0Vng="}, {}},
        {"payload alone", {payload.string()}, {}},
        {"minimal spawner", {VELMAR_SPAWN_FLOOR_EXECUTABLE, payload.string()}, {}},
    };
    for (int round = -20; round < rounds; ++round) {  // 20 rounds of warm-up
        for (auto& subject : subjects) {
            const double time = timeOnce(subject.command);
            if (time < 0) {
                std::fprintf(stderr, "%s failed\n", subject.name.c_str());
                return 2;
            }
            if (round >= 0) subject.milliseconds.push_back(time);
        }
    }

    for (auto& subject : subjects) std::printf("%-16s median %8.3f ms\n", subject.name.c_str(), subject.median());
    const double added = subjects[0].median() - subjects[1].median();
    const double floor = subjects[2].median() - subjects[1].median();
    std::printf("the launcher adds %.3f ms at the median (target <= 5 ms): %s\n"
                "a minimal spawner adds %.3f ms; the launcher's own work beyond it %.3f ms\n",
                added, added <= 5.0 ? "met" : "missed", floor, added - floor);
    return added <= 5.0 ? 0 : 1;
}
