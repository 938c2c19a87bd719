// Creates clones of a generated bundle of 20,000 files (300 MB) through a real daemon, and in
// the same run copies the bundle with "cp -a" and hashes every file of the copy with
// sha256sum. Target: a creation takes at most 1.5 times that pair. The creation's own
// progress reports show where its time goes.
//
// Run as root with the account "velmartest": the benchmark fills a temporary system root with
// the install step, generates the bundle in its Applications folder and starts the daemon with
// a folder of that root (on the same disk) in place of the account's home, so the clones land
// beside the baseline's copy and disappear with the root.
//
//   clone_creation_bench [ROUNDS]   (default 3)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/platform/codesign/BenchTree.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/Progress.h"
#include "tests/helper/service/DaemonFixture.h"

namespace {

using namespace velmar;
namespace fsys = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t fileCount = 20000;
constexpr std::uint64_t totalBytes = 300ull * 1024 * 1024;

// Where the progress of one creation stood, seconds after the request left.
struct CreationTimes {
    std::vector<std::pair<std::string, double>> stages;  // stage name, seconds at its report
    double total = 0;
    bool succeeded = false;
    std::string failure;
};

// Runs the probe as the account with one request and stamps each line as it arrives.
CreationTimes timeCreation(const fsys::path& probe, const testing::TestUser& user, const std::string& socket,
                           const fsys::path& request) {
    int output[2];
    if (::pipe(output) != 0) throw std::runtime_error("pipe failed");
    const auto started = Clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        ::execl("/usr/sbin/runuser", "runuser", "-u", user.name.c_str(), "--", probe.c_str(), socket.c_str(),
                request.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    FILE* lines = ::fdopen(output[0], "r");
    CreationTimes times;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (::getline(&line, &capacity, lines) > 0) {
        const double at = std::chrono::duration<double>(Clock::now() - started).count();
        std::string text(line);
        if (text.starts_with("progress ")) {
            auto update = protocol::decodeLimitedJSON<protocol::HelperProgressUpdate>(bytesOf(text.substr(text.find('{'))));
            if (update) times.stages.emplace_back(std::string(protocol::wireName(update->stage)), at);
        } else if (text.starts_with("reply ")) {
            times.total = at;
            auto reply = protocol::decodeLimitedJSON<protocol::HelperResponseEnvelope>(bytesOf(text.substr(text.find('{'))));
            times.succeeded = reply && !reply->failure;
            if (reply && reply->failure) times.failure = reply->failure->displayText();
        }
    }
    std::free(line);
    std::fclose(lines);
    ::waitpid(child, nullptr, 0);
    return times;
}

std::string createRequestFile(const fsys::path& folder, const fsys::path& source) {
    const Uuid cloneID = Uuid::random();
    protocol::CreateCloneRequest creation{cloneID, protocol::shortIDFor(cloneID), source.string(), "com.example.bench",
                                          "Bench Clone", std::nullopt};
    protocol::HelperRequestEnvelope envelope{4, Uuid::random(), Uuid::random(), protocol::HelperOperation::createClone,
                                             *protocol::encodeLimitedJSON(creation)};
    auto file = folder / (cloneID.text() + ".json");
    testing::writeTextFile(file, textOf(*protocol::encodeLimitedJSON(envelope)), 0644);
    return file.string();
}

// The installed daemon, wrapped so that a folder of the root serves as the account's home.
void replaceHome(const SystemPaths& paths, const testing::TestUser& user, const fsys::path& home) {
    fsys::create_directories(home);
    ::chown(home.c_str(), user.uid, user.gid);
    const auto installed = paths.resolve("/Library/PrivilegedHelperTools/VelmarHelper");
    const auto real = fsys::path(installed.string() + ".real");
    fsys::rename(installed, real);
    testing::writeTextFile(installed,
                           "#!/bin/sh\nexec /usr/bin/unshare --mount --propagation private /bin/sh -c "
                           "'mount --bind \"$0\" \"$1\" && exec \"$2\"' '" +
                               home.string() + "' '" + user.home.string() + "' '" + real.string() + "'\n",
                           0755);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    auto user = testing::testUser();
    if (::geteuid() != 0 || !user) {
        std::fprintf(stderr, "run as root, with the account velmartest\n");
        return 2;
    }
    testing::TemporaryRoot root;
    const SystemPaths paths = root.systemPaths();
    testing::installHelperComponents(root.path());
    const auto probe = testing::installSignedApp(paths, "VelmarKit", VELMAR_OPERATION_PROBE, {"com.ostry.velmakit"});
    const auto requests = paths.resolve("/var/requests");
    fsys::create_directories(requests);
    const auto home = paths.resolve("/var/home");
    replaceHome(paths, *user, home);

    fsys::create_directories(paths.resolve("/Applications"));
    auto bundle = bench::generateBundle(paths.resolve("/Applications"), fileCount, totalBytes);
    std::printf("bundle: %zu files, %.1f MB\n", bundle.files.size(), static_cast<double>(bundle.bytes) / 1048576.0);

    const auto baseline = paths.resolve("/var/baseline");
    fsys::create_directories(baseline);
    const auto copy = baseline / "Copy.app";
    std::vector<std::string> sha256sum{"/usr/bin/sha256sum"};
    sha256sum.insert(sha256sum.end(), bundle.files.begin(), bundle.files.end());
    bench::secondsToRun(sha256sum, bundle.path);  // the page cache holds the source for both

    testing::RunningDaemon daemon(paths);
    const auto socket = paths.socketPath("com.ostry.velma.helper").string();
    const auto clones = home / "Library/Application Support/Velmar/Clones";

    double bestPair = 1e9, bestCopy = 1e9, bestHash = 1e9;
    CreationTimes best;
    best.total = 1e9;
    for (int round = 0; round < rounds; ++round) {
        fsys::remove_all(copy);
        double copied = bench::secondsToRun({"/bin/cp", "-a", bundle.path.string(), copy.string()});
        double hashed = bench::secondsToRun(sha256sum, copy);
        fsys::remove_all(copy);
        bestCopy = std::min(bestCopy, copied);
        bestHash = std::min(bestHash, hashed);
        bestPair = std::min(bestPair, copied + hashed);

        auto times = timeCreation(probe, *user, socket, createRequestFile(requests, bundle.path));
        if (!times.succeeded) {
            std::fprintf(stderr, "the creation failed: %s\n", times.failure.c_str());
            return 1;
        }
        if (times.total < best.total) best = times;
        for (const auto& entry : fsys::directory_iterator(clones))
            if (entry.path().filename() != ".staging") fsys::remove_all(entry.path());
    }

    std::printf("cp -a:                     %.3f s\n", bestCopy);
    std::printf("sha256sum of every file:   %.3f s\n", bestHash);
    std::printf("cp -a + sha256sum:         %.3f s\n", bestPair);
    std::printf("creation through daemon:   %.3f s (%.2fx of the pair; target at most 1.50x)\n", best.total,
                best.total / bestPair);
    std::printf("where the creation's time went (from each progress report to the next):\n");
    double previous = 0;
    std::string previousStage = "request";
    for (const auto& [stage, at] : best.stages) {
        std::printf("  %-12s %.3f s\n", previousStage.c_str(), at - previous);
        previous = at;
        previousStage = stage;
    }
    std::printf("  %-12s %.3f s (to the reply)\n", previousStage.c_str(), best.total - previous);
    return best.total <= 1.5 * bestPair ? 0 : 1;
}
