// Status calls through a real daemon from one client against a minimal AF_UNIX echo in the
// same process, and the caller check the daemon makes of a new connection (from its cache)
// against the same check made in full. Each round runs subject and baseline back to back, in
// turn first; the figures are medians of the per-round ratios.
//
// Run as root: the benchmark fills a temporary system root with the install step, signs a
// copy of itself as the kit ("com.ostry.velmakit") inside an application bundle there,
// measures the caller check in this process, starts the daemon and runs that signed copy as
// the account "velmartest" for the measurements through the daemon.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/AlternatingRounds.h"
#include "bench/support/MinimalEcho.h"
#include "helper/service/ClientRequirement.h"
#include "platform/codesign/RequirementCheck.h"
#include "platform/codesign/TrustAnchors.h"
#include "platform/fs/FileOps.h"
#include "platform/ipc/Client.h"
#include "platform/values/Uuid.h"
#include "tests/helper/service/DaemonFixture.h"

namespace {

using namespace velmar;
namespace fs = std::filesystem;

constexpr char socketOption[] = "--velmar-socket=";
constexpr char roundsOption[] = "--rounds=";

std::string socketPath;
std::size_t rounds = 31;
fs::path signedApp;
fs::path anchorsFolder;

Bytes statusRequest() {
    return bytesOf(R"({"operation":"status","operationID":")" + Uuid::random().text() +
                   R"(","payload":"","protocolVersion":4,"requestID":")" + Uuid::random().text() + R"("})");
}

// Status calls on one connection to the daemon against round trips of the same size through
// a minimal echo in this process.
int statusAgainstEcho() {
    auto client = ipc::Client::connect(socketPath);
    if (!client) {
        std::fprintf(stderr, "cannot connect to the daemon: %s\n", client.error().message.c_str());
        return 2;
    }
    const Bytes request = statusRequest();
    auto firstReply = (*client)->call(request);
    if (!firstReply || firstReply->empty()) {
        std::fprintf(stderr, "the daemon did not answer\n");
        return 2;
    }
    char folderPattern[] = "/tmp/velmar-bench-echo-XXXXXX";
    const char* folder = ::mkdtemp(folderPattern);
    if (!folder) return 2;
    int status = 2;
    {
        bench::MinimalEcho echo(fs::path(folder) / "echo.sock");
        if (!echo.ready()) std::fprintf(stderr, "the echo could not connect\n");
        // Against an echo of what a status call carries (the larger of request and reply, both
        // ways), which the target is for, and of 16 bytes for reference.
        const Bytes sameSize(std::max(request.size(), firstReply->size()), 0x5A);
        const Bytes small(16, 0x5A);
        Bytes received;
        constexpr std::size_t callsPerRun = 1000;
        auto againstEcho = [&](const Bytes& echoed) {
            return bench::compareInRounds(
                rounds,
                [&] {
                    return bench::timeRepeated(callsPerRun, [&] {
                        auto reply = (*client)->call(request);
                        return reply && !reply->empty();
                    });
                },
                [&] { return bench::timeRepeated(callsPerRun, [&] { return echo.roundTrip(echoed, received); }); });
        };
        auto sameSizeSummary = againstEcho(sameSize);
        auto smallSummary = againstEcho(small);
        if (echo.ready() && sameSizeSummary && smallSummary) {
            const std::string bytes = std::to_string(sameSize.size());
            status = bench::printRatio("status through the daemon, 1 client / minimal echo of " + bytes + " bytes",
                                       *sameSizeSummary, 2.0)
                         ? 0
                         : 1;
            bench::printRatio("status through the daemon, 1 client / minimal echo of 16 bytes", *smallSummary,
                              std::nullopt);
        } else {
            std::fprintf(stderr, "a status call or an echo failed\n");
        }
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return status;
}

// The check the daemon makes of a caller, with the cache it keeps, against the same check
// verifying the whole signature every time.
bool callerCheckAgainstUncached() {
    auto requirement = codesign::Requirement::compile(helper::clientCodeSigningRequirement);
    auto anchors = codesign::TrustAnchors::loadFolder(anchorsFolder);
    if (!requirement || !anchors) return false;
    codesign::CachingCodeRequirementChecker checker(*requirement, anchorsFolder);
    auto summary = bench::compareInRounds(
        rounds, [&] { return bench::timeRepeated(2000, [&] { return bool(checker.checkExecutable(signedApp)); }); },
        [&] {
            return bench::timeRepeated(20, [&] {
                return bool(codesign::satisfiesRequirement(codesign::codeLocationForExecutable(signedApp),
                                                           helper::clientCodeSigningRequirement, *anchors));
            });
        });
    if (!summary) {
        std::fprintf(stderr, "the signed copy fails the requirement\n");
        return false;
    }
    return bench::printRatio("caller check of a new connection / its uncached check", *summary, 0.02);
}

// Takes our own options out of the command line.
void takeOptions(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], socketOption, std::strlen(socketOption)) == 0)
            socketPath = argv[i] + std::strlen(socketOption);
        else if (std::strncmp(argv[i], roundsOption, std::strlen(roundsOption)) == 0)
            rounds = static_cast<std::size_t>(std::atoi(argv[i] + std::strlen(roundsOption)));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
}

int prepareAndRun() {
    auto user = testing::testUser();
    if (!user) {
        std::fprintf(stderr, "the account %s is missing\n", testing::testUserName);
        return 1;
    }
    testing::TemporaryRoot root;
    auto paths = root.systemPaths();
    testing::installHelperComponents(root.path());
    signedApp = testing::installSignedApp(paths, "VelmarKitBench", fs::read_symlink("/proc/self/exe"),
                                          {"com.ostry.velmakit"});
    anchorsFolder = paths.codesignAnchorsFolder();

    bench::printMachine();
    const bool checkMet = callerCheckAgainstUncached();

    testing::RunningDaemon daemon(paths);
    std::vector<std::string> arguments{std::string(socketOption) + paths.socketPath("com.ostry.velma.helper").string(),
                                       std::string(roundsOption) + std::to_string(rounds)};
    auto result = testing::runProbe(signedApp, user, arguments);
    std::fputs(result.standardOutput.c_str(), stdout);
    std::fputs(result.standardError.c_str(), stderr);
    return result.status != 0 ? result.status : (checkMet ? 0 : 1);
}

}  // namespace

// Usage (as root): velmar_helper_bench [--rounds=N]
int main(int argc, char** argv) {
    takeOptions(argc, argv);
    if (!socketPath.empty()) return statusAgainstEcho();
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run the benchmark as root\n");
        return 1;
    }
    return prepareAndRun();
}
