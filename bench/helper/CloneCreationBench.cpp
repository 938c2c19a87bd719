// Creates clones through a real daemon and, in the same rounds, runs two baselines, alternating
// which goes first: "cp -a" of the source, and the floor: "cp -a" followed by two SHA-256
// passes over the copy, each on every core in 1 MiB pages (velmar_parallel_sha256), what a
// creation that copies, signs and verifies could cost at the least. Two sources: a 3,000-file
// 120 MB bundle (target: creation at most 1.3 times cp -a) and a bundle whose main program is
// one 300 MB executable (at most 2.0 times cp -a); the floor is shown beside them, without a
// target. Prints the median of the per-round ratios with their range, the load average, and
// where the median creation's time went by its progress reports and how many times over the
// bundle's bytes the daemon and its tools read per creation (for the large program: the passes
// over it). Every round is printed: which went first, the creation with its copy stage, cp -a,
// the floor and the ratios, and the load average as the round began.
//
// Each timed step starts from the same clean state: nothing dirty in the page cache (sync just
// before the clock starts), the previous step's copies removed and that removal synced, so no
// writeback of an earlier step runs into a timed one.
//
// Run as root with the account "velmartest": the benchmark fills a temporary system root with
// the install step, generates the bundles in its Applications folder and starts the daemon
// with a folder of that root (on the same disk) in place of the account's home, so the clones
// land beside the baseline's copy and disappear with the root.
//
//   clone_creation_bench [ROUNDS]   (default 5)

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/platform/codesign/BenchTree.h"
#include "bench/support/AlternatingRounds.h"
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


// Where the progress of one creation stood, seconds after the request left.
struct CreationTimes {
    std::vector<std::pair<std::string, double>> stages;  // stage name, seconds at its report
    double total = 0;
    bool succeeded = false;
    std::string failure;
};

// Runs the probe as the account and stamps each line of the creation as it arrives. As the
// application does, the probe is connected (and its connection checked) before the creation is
// asked for: it first waits for the reply to a status request, then for the go file, whose
// making starts the clock.
CreationTimes timeCreation(const fsys::path& probe, const testing::TestUser& user, const std::string& socket,
                           const fsys::path& connected, const fsys::path& request) {
    int output[2];
    if (::pipe(output) != 0) throw std::runtime_error("pipe failed");
    const auto go = fsys::path(request.string() + ".go");
    const std::string waitForGo = "wait:" + go.string();
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::close(output[0]);
        ::execl("/usr/sbin/runuser", "runuser", "-u", user.name.c_str(), "--", probe.c_str(), socket.c_str(),
                connected.c_str(), "sync", waitForGo.c_str(), request.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(output[1]);
    FILE* lines = ::fdopen(output[0], "r");
    CreationTimes times;
    auto started = Clock::now();
    char* line = nullptr;
    std::size_t capacity = 0;
    while (::getline(&line, &capacity, lines) > 0) {
        const double at = std::chrono::duration<double>(Clock::now() - started).count();
        std::string text(line);
        if (text.starts_with("reply 0 ") || text.starts_with("closed 0")) {
            ::sync();  // the creation starts with nothing dirty
            testing::writeTextFile(go, "", 0644);
            started = Clock::now();
            continue;
        }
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

std::string statusRequestFile(const fsys::path& folder) {
    protocol::HelperRequestEnvelope envelope{4, Uuid::random(), Uuid::random(), protocol::HelperOperation::status, {}};
    auto file = folder / "status.json";
    testing::writeTextFile(file, textOf(*protocol::encodeLimitedJSON(envelope)), 0644);
    return file.string();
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
    if (::chown(home.c_str(), user.uid, user.gid) != 0)
        throw std::runtime_error("cannot give " + home.string() + " to the test account");
    const auto installed = paths.resolve("/Library/PrivilegedHelperTools/VelmarHelper");
    const auto real = fsys::path(installed.string() + ".real");
    fsys::rename(installed, real);
    testing::writeTextFile(installed,
                           "#!/bin/sh\nexec /usr/bin/unshare --mount --propagation private /bin/sh -c "
                           "'mount --bind \"$0\" \"$1\" && exec \"$2\"' '" +
                               home.string() + "' '" + user.home.string() + "' '" + real.string() + "'\n",
                           0755);
}

// Where a creation's time went, from each progress report to the next.
void printStages(const CreationTimes& times) {
    double previous = 0;
    std::string previousStage = "request";
    for (const auto& [stage, at] : times.stages) {
        std::printf("    %-12s %.3f s\n", previousStage.c_str(), at - previous);
        previous = at;
        previousStage = stage;
    }
    std::printf("    %-12s %.3f s (to the reply)\n", previousStage.c_str(), times.total - previous);
}

// Seconds from the report of `stage` to the next report.
double stageSeconds(const CreationTimes& times, const std::string& stage) {
    for (std::size_t i = 0; i < times.stages.size(); ++i)
        if (times.stages[i].first == stage)
            return (i + 1 < times.stages.size() ? times.stages[i + 1].second : times.total) - times.stages[i].second;
    return 0;
}

// The bytes a process and its waited-for children have read so far ("rchar": read, pread
// and copy_file_range alike), from the kernel's accounting.
std::uint64_t bytesReadBy(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    throw std::runtime_error("cannot read the I/O accounting of the daemon");
}

struct Source {
    const char* name;
    std::function<bench::GeneratedBundle()> generate;  // into the Applications folder
    double toCopyTarget;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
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
    const auto connected = statusRequestFile(requests);
    const auto home = paths.resolve("/var/home");
    replaceHome(paths, *user, home);

    const auto applications = paths.resolve("/Applications");
    std::vector<Source> sources;
    fsys::create_directories(applications);
    sources.push_back({"3,000 files, 120 MB", [&] { return bench::generateBundle(applications, 3000, 120ull << 20); }, 1.3});
    sources.push_back({"one 300 MB program",
                       [&] { return bench::generateLargeProgramBundle(applications, 300ull << 20, 40); }, 2.0});

    const auto baseline = paths.resolve("/var/baseline");
    fsys::create_directories(baseline);
    const auto copy = baseline / "Copy.app";
    testing::RunningDaemon daemon(paths);
    const auto socket = paths.socketPath("com.ostry.velma.helper").string();
    const auto clones = home / "Library/Application Support/Velmar/Clones";

    bool met = true;
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    for (auto& source : sources) {
        const auto bundle = source.generate();
        std::printf("%s: %zu files, %.1f MB\n", source.name, bundle.files.size(),
                    static_cast<double>(bundle.bytes) / 1048576.0);
        bench::secondsToRun({VELMAR_PARALLEL_SHA256, bundle.path.string()});  // the page cache holds the source

        bench::RoundRatios toCopy("  creation / cp -a");
        bench::RoundRatios toFloor("  creation / (cp -a + 2 parallel SHA-256 passes)");
        std::vector<CreationTimes> creations;
        std::vector<double> readsOfTheBundle;
        std::vector<double> loads;
        std::printf("  round  first     creation (copy stage)  cp -a    floor    /cp -a  /floor  load\n");
        for (int round = 0; round < rounds; ++round) {
            double copied = 0, hashed = 0;
            const double load = bench::loadAverage();
            CreationTimes times;
            bench::alternate(
                round,
                [&] {
                    const auto request = createRequestFile(requests, bundle.path);
                    const auto readBefore = bytesReadBy(daemon.pid());
                    times = timeCreation(probe, *user, socket, connected, request);
                    readsOfTheBundle.push_back(static_cast<double>(bytesReadBy(daemon.pid()) - readBefore) /
                                               static_cast<double>(bundle.bytes));
                    for (const auto& entry : fsys::directory_iterator(clones))
                        if (entry.path().filename() != ".staging") fsys::remove_all(entry.path());
                },
                [&] {
                    ::sync();
                    copied = bench::secondsToRun({"/bin/cp", "-a", bundle.path.string(), copy.string()});
                    hashed = bench::secondsToRun({VELMAR_PARALLEL_SHA256, copy.string()}) +
                             bench::secondsToRun({VELMAR_PARALLEL_SHA256, copy.string()});
                    fsys::remove_all(copy);
                });
            if (!times.succeeded) {
                std::fprintf(stderr, "the creation failed: %s\n", times.failure.c_str());
                return 1;
            }
            toCopy.add(times.total, copied);
            toFloor.add(times.total, copied + hashed);
            std::printf("  %5d  %-8s  %6.3f s (%.3f s)       %.3f s  %.3f s  %5.2fx  %5.2fx  %.1f\n", round + 1,
                        round % 2 == 0 ? "creation" : "cp -a", times.total, stageSeconds(times, "copying"), copied,
                        copied + hashed, times.total / copied, times.total / (copied + hashed), load);
            std::fflush(stdout);
            loads.push_back(load);
            creations.push_back(std::move(times));
        }
        toCopy.print(source.toCopyTarget);
        toFloor.print(0);
        std::sort(loads.begin(), loads.end());
        std::printf("  load average over the rounds: %.1f (%.1f-%.1f)\n", loads[loads.size() / 2], loads.front(),
                    loads.back());
        std::sort(readsOfTheBundle.begin(), readsOfTheBundle.end());
        std::printf("  read by the daemon and its tools per creation: %.2f times the bundle's bytes\n",
                    readsOfTheBundle[readsOfTheBundle.size() / 2]);
        std::sort(creations.begin(), creations.end(),
                  [](const CreationTimes& a, const CreationTimes& b) { return a.total < b.total; });
        std::printf("  where the median creation's time went:\n");
        printStages(creations[creations.size() / 2]);
        met = met && toCopy.meets(source.toCopyTarget);
        fsys::remove_all(bundle.path);
    }
    return met ? 0 : 1;
}
