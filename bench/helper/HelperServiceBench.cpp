// Status round trips per second through a real daemon from 1 and 8 clients, the cost of one
// connection (caller check included), and the caller check itself with and without its
// cache.
//
// Run as root: the benchmark fills a temporary system root with the install step, signs a
// copy of itself as the kit ("com.ostry.velmakit") inside an application bundle there,
// measures the caller check in this process, starts the daemon and runs that signed copy as
// the account "velmartest" for the measurements through the daemon.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

std::string socketPath;
fs::path signedApp;
fs::path anchorsFolder;

Bytes statusRequest() {
    return bytesOf(R"({"operation":"status","operationID":")" + Uuid::random().text() +
                   R"(","payload":"","protocolVersion":4,"requestID":")" + Uuid::random().text() + R"("})");
}

// Each thread has a connection of its own; every iteration is one call and its reply.
void statusRoundTrips(benchmark::State& state) {
    auto client = ipc::Client::connect(socketPath);
    if (!client) {
        state.SkipWithError("cannot connect to the daemon");
        return;
    }
    const Bytes request = statusRequest();
    for (auto _ : state) {
        auto reply = (*client)->call(request);
        if (!reply || reply->empty()) {
            state.SkipWithError("the daemon did not answer");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// A new connection per iteration: acceptance (the caller check, from its cache after the
// first) and the connection's service, then one status call.
void connectionWithOneCall(benchmark::State& state) {
    const Bytes request = statusRequest();
    for (auto _ : state) {
        auto client = ipc::Client::connect(socketPath);
        if (!client || !(*client)->call(request)) {
            state.SkipWithError("the daemon did not answer");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The check the daemon makes of a caller, with the cache it keeps.
void cachedCallerCheck(benchmark::State& state) {
    auto requirement = codesign::Requirement::compile(helper::clientCodeSigningRequirement);
    codesign::CachingCodeRequirementChecker checker(*requirement, anchorsFolder);
    for (auto _ : state) {
        if (!checker.checkExecutable(signedApp)) state.SkipWithError("the signed copy fails the requirement");
    }
}

// The same check verifying the whole signature every time.
void uncachedCallerCheck(benchmark::State& state) {
    auto anchors = codesign::TrustAnchors::loadFolder(anchorsFolder);
    for (auto _ : state) {
        auto satisfied = codesign::satisfiesRequirement(codesign::codeLocationForExecutable(signedApp),
                                                        helper::clientCodeSigningRequirement, *anchors);
        if (!satisfied) state.SkipWithError(satisfied.error().message.c_str());
    }
}

// Takes our own option out of the command line.
void takeOptions(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], socketOption, std::strlen(socketOption)) == 0)
            socketPath = argv[i] + std::strlen(socketOption);
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
}

int runThroughDaemon(int argc, char** argv) {
    benchmark::RegisterBenchmark("StatusRoundTrip", statusRoundTrips)->Threads(1)->Threads(8)->UseRealTime();
    benchmark::RegisterBenchmark("ConnectionWithOneStatusCall", connectionWithOneCall)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

int prepareAndRun(int argc, char** argv) {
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

    benchmark::RegisterBenchmark("CallerCheckCached", cachedCallerCheck);
    benchmark::RegisterBenchmark("CallerCheckUncached", uncachedCallerCheck);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    testing::RunningDaemon daemon(paths);
    std::vector<std::string> arguments{std::string(socketOption) + paths.socketPath("com.ostry.velma.helper").string()};
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    auto result = testing::runProbe(signedApp, user, arguments);
    std::fputs(result.standardOutput.c_str(), stdout);
    std::fputs(result.standardError.c_str(), stderr);
    return result.status;
}

}  // namespace

int main(int argc, char** argv) {
    takeOptions(argc, argv);
    if (!socketPath.empty()) return runThroughDaemon(argc, argv);
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run the benchmark as root\n");
        return 1;
    }
    return prepareAndRun(argc, argv);
}
