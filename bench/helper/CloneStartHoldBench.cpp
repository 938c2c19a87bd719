// What root keeps of a clone's starts that the user holds on to, and what a deletion of a folder
// of many names costs the daemon.
//
//   clone_start_hold_bench held [LAUNCHES]     each start's session channel kept by a process of
//                                              the user's (a preload the caller's environment
//                                              names leaves it behind, as a program in the clone
//                                              that inherited it would)
//   clone_start_hold_bench stopped [LAUNCHES]  no preload: the user stops each start's `open`
//                                              (SIGSTOP) as soon as it runs (only those of this
//                                              benchmark's daemon)
//   clone_start_hold_bench listing [NAMES]     a clone whose data folder holds NAMES files of
//                                              250-byte names in one folder, inspected and deleted
//
// Run as root: the benchmark fills a temporary system root with the install step, installs the
// tests' probe as the signed application, starts the daemon with an empty volume as the account
// "velmartest"'s home, creates a clone there (its program ends at once) and makes the launches as
// that account, one a second, each on a connection the probe closes after 6 seconds. It prints root's
// `launchctl` processes (their resident memory and mount namespaces), the zombies of root's
// start, the daemon's threads and descriptors, before, at their highest during, and after the
// start's limit has passed since the last connection closed, how soon after that root's part was
// gone, and whether the user's processes (the holders, the stopped `open`s) are as they were. The listing prints the daemon's peak resident memory (VmHWM) over its
// resident memory before, for the inspection and for the deletion, against an empty folder.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bench/helper/ProbeStart.h"
#include "bench/support/AlternatingRounds.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/ClonePathLayout.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/Operations.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/LaunchTestSupport.h"
#include "tests/helper/service/DaemonFixture.h"

namespace {

using namespace velmar;
namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char helperService[] = "com.ostry.velma.helper";
// A launch begins every second, each on a connection of its own that is closed 6 seconds later.
constexpr auto spacing = 1s;
constexpr auto connectionKept = 6s;
// The start's own limit: what root's side of a session may take, and a margin.
constexpr auto startLimit = 45s;
constexpr double mebibyte = 1024.0 * 1024.0;

// One process as /proc shows it.
struct ProcessLine {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
    std::string name;
    uid_t uid = 0;
    std::size_t residentKiB = 0;
    std::string mountNamespace;
};

// A small file of /proc, read whole; empty when its process is gone meanwhile.
std::string procFile(const fsys::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(8192, '\0');
    const ssize_t got = ::read(fd, text.data(), text.size());
    ::close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return text;
}

std::vector<ProcessLine> processes() {
    std::vector<ProcessLine> found;
    std::error_code error;
    for (fsys::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = procFile(entry->path() / "stat");
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcessLine line;
        line.pid = std::stoi(name);
        line.name = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 1));
        rest >> line.state >> line.parent;
        std::istringstream statusFile(procFile(entry->path() / "status"));
        for (std::string text; std::getline(statusFile, text);) {
            if (text.starts_with("Uid:")) line.uid = static_cast<uid_t>(std::stoul(text.substr(4)));
            if (text.starts_with("VmRSS:")) line.residentKiB = std::stoul(text.substr(6));
        }
        line.mountNamespace = fsys::read_symlink(entry->path() / "ns/mnt", error).string();
        error.clear();
        found.push_back(std::move(line));
    }
    return found;
}

// The processes the benchmark left the user holding: the holders the preload recorded, the
// `open`s it stopped. Only these are counted and, at the end, ended.
class UsersHolds {
public:
    explicit UsersHolds(fsys::path record) : record_(std::move(record)) {}

    // Stops every `open` of root's starts of `daemon` as soon as it runs, until told to end.
    void stopOpensOf(pid_t daemon) {
        stopping_ = std::thread([this, daemon] {
            while (!ended_) {
                const auto all = processes();
                std::set<pid_t> starts;
                for (const auto& line : all)
                    if (line.name == "launchctl" && line.parent == daemon) starts.insert(line.pid);
                for (const auto& line : all)
                    if (line.name == "open" && starts.contains(line.parent) && line.state != 'T' && line.state != 'Z' &&
                        ::kill(line.pid, SIGSTOP) == 0) {
                        std::lock_guard guard(lock_);
                        stopped_.insert(line.pid);
                    }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void stopStopping() {
        ended_ = true;
        if (stopping_.joinable()) stopping_.join();
    }
    ~UsersHolds() {
        stopStopping();
        for (pid_t pid : all()) ::kill(pid, SIGKILL);
    }

    // Those still there (and, for the stopped, still stopped).
    std::pair<std::size_t, std::size_t> holdersAndStoppedOpens() const {
        std::size_t holders = 0, stopped = 0;
        const auto recorded = holders_();
        std::set<pid_t> stoppedOpens;
        {
            std::lock_guard guard(lock_);
            stoppedOpens = stopped_;
        }
        for (const auto& line : processes()) {
            if (recorded.contains(line.pid) && line.state != 'Z') ++holders;
            if (stoppedOpens.contains(line.pid) && line.state == 'T') ++stopped;
        }
        return {holders, stopped};
    }

private:
    std::set<pid_t> holders_() const {
        std::set<pid_t> pids;
        std::ifstream file(record_);
        for (pid_t pid = 0; file >> pid;) pids.insert(pid);
        return pids;
    }
    std::set<pid_t> all() const {
        auto pids = holders_();
        std::lock_guard guard(lock_);
        pids.insert(stopped_.begin(), stopped_.end());
        return pids;
    }

    fsys::path record_;
    mutable std::mutex lock_;
    std::set<pid_t> stopped_;
    std::atomic<bool> ended_ = false;
    std::thread stopping_;
};

// What root keeps of the starts, and the daemon's own figures.
struct Figures {
    std::size_t launchctls = 0;
    double launchctlMiB = 0;
    std::size_t namespaces = 0;
    std::size_t zombies = 0;
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    std::size_t holders = 0;
    std::size_t stoppedOpens = 0;

    void highest(const Figures& other) {
        launchctls = std::max(launchctls, other.launchctls);
        launchctlMiB = std::max(launchctlMiB, other.launchctlMiB);
        namespaces = std::max(namespaces, other.namespaces);
        zombies = std::max(zombies, other.zombies);
        threads = std::max(threads, other.threads);
        descriptors = std::max(descriptors, other.descriptors);
        holders = std::max(holders, other.holders);
        stoppedOpens = std::max(stoppedOpens, other.stoppedOpens);
    }
    void print(const char* when) const {
        std::printf("%-7s root launchctl %3zu (%6.1f MiB, %3zu mount namespaces), zombies %3zu, daemon threads %3zu, "
                    "descriptors %4zu; the user's holders %3zu, stopped opens %3zu\n",
                    when, launchctls, launchctlMiB, namespaces, zombies, threads, descriptors, holders, stoppedOpens);
    }
};

Figures measure(const testing::RunningDaemon& daemon, const UsersHolds& holds) {
    Figures figures;
    const auto all = processes();
    std::set<pid_t> parents{daemon.pid()};
    std::set<std::string> namespaces;
    // The daemon's own starts: other daemons on the machine have theirs.
    for (const auto& line : all)
        if (line.uid == 0 && line.name == "launchctl" && line.parent == daemon.pid()) {
            parents.insert(line.pid);
            if (line.state == 'Z') continue;
            ++figures.launchctls;
            figures.launchctlMiB += static_cast<double>(line.residentKiB) / 1024.0;
            namespaces.insert(line.mountNamespace);
        }
    for (const auto& line : all) {
        if (line.state == 'Z' && parents.contains(line.parent)) ++figures.zombies;
    }
    std::tie(figures.holders, figures.stoppedOpens) = holds.holdersAndStoppedOpens();
    figures.namespaces = namespaces.size();
    figures.threads = daemon.threadCount();
    figures.descriptors = daemon.openDescriptorCount();
    return figures;
}

// A request written for the probe.
template <class Request>
fsys::path requestFile(const fsys::path& folder, protocol::HelperOperation operation, const Request& request) {
    protocol::HelperRequestEnvelope envelope{4, Uuid::random(), Uuid::random(), operation,
                                             *protocol::encodeLimitedJSON(request)};
    const auto file = folder / (Uuid::random().text() + ".json");
    testing::writeTextFile(file, textOf(*protocol::encodeLimitedJSON(envelope)), 0644);
    return file;
}

// The daemon with one clone of a program that records its starts, made through it.
class BenchDaemon {
public:
    BenchDaemon() {
        user_ = testing::testUser();
        if (!user_) return;
        probe_ = testing::installDaemonAndKitClient(paths_, VELMAR_PROBE_EXECUTABLE);
        requests_ = paths_.resolve("/var/requests");
        fsys::create_directories(requests_);
        testing::givePrivateHomeToDaemon(paths_, *user_);
        const auto source = helper::testing::makeBundle(paths_.resolve("/Applications/Fixtures/Sample.app"),
                                                        {.payload = helper::testing::PayloadKind::elf});
        fsys::copy_file(VELMAR_LAUNCH_RECORDER, source / "Contents/MacOS/Sample", fsys::copy_options::overwrite_existing);
        daemon_ = std::make_unique<testing::RunningDaemon>(paths_);
        const auto created = send(requestFile(
            requests_, protocol::HelperOperation::createClone,
            protocol::CreateCloneRequest{identity_.id, identity_.shortID, source.string(), "com.example.Sample",
                                         "Hold Bench", std::nullopt}));
        ready_ = created.find("\"failure\"") == std::string::npos;
        if (!ready_) std::fprintf(stderr, "the clone was not created: %s\n", created.c_str());
    }
    ~BenchDaemon() {
        if (!user_) return;
        daemon_.reset();
        helper::testing::killProcessesRunningFrom(cloneFolder() / "Clone.app");
    }

    bool ready() const { return ready_; }
    const testing::TestUser& user() const { return *user_; }
    testing::RunningDaemon& daemon() { return *daemon_; }
    fsys::path socket() const { return paths_.socketPath(helperService); }
    const fsys::path& probe() const { return probe_; }
    const fsys::path& requests() const { return requests_; }
    const protocol::CloneIdentity& identity() const { return identity_; }
    // The clone's folder in the daemon's home.
    fsys::path cloneFolder() const {
        return protocol::ClonePathLayout{user_->home.lexically_normal(), identity_, std::nullopt}.cloneDirectory();
    }
    // The same as this process reaches it.
    fsys::path seenCloneFolder() const { return daemon_->seen(cloneFolder()); }

    // One probe's "send" of the file as the user; its reply line.
    std::string send(const fsys::path& file) {
        auto result = testing::runProbe(probe_, user_, {socket().string(), "send", file.string()});
        auto lines = testing::outputLines(result);
        return lines.empty() ? result.standardError : lines.front();
    }

private:
    testing::TemporaryRoot root_;
    SystemPaths paths_ = root_.systemPaths();
    std::optional<testing::TestUser> user_;
    fsys::path probe_;
    fsys::path requests_;
    protocol::CloneIdentity identity_ = protocol::CloneIdentity::derivedFrom(Uuid::random());
    std::unique_ptr<testing::RunningDaemon> daemon_;
    bool ready_ = false;
};

int holdStarts(bool stopped, std::size_t launches) {
    BenchDaemon bench;
    if (!bench.ready()) return 1;
    auto& daemon = bench.daemon();
    const auto launch = requestFile(bench.requests(), protocol::HelperOperation::launchClone,
                                    protocol::LaunchCloneRequest{bench.identity().id, bench.identity().shortID,
                                                                 bench.identity().bundleIdentifier()});
    const auto record = bench.requests() / "holders";
    UsersHolds holds(record);
    std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    if (!stopped) {
        testing::writeTextFile(record, "", 0666);
        fsys::permissions(record, fsys::perms(0666));
        environment.insert(environment.end(), {"LD_PRELOAD=" VELMAR_CHANNEL_HOLDER, "VELMAR_HOLDER_SECONDS=900",
                                               "VELMAR_HOLDER_RECORD=" + record.string()});
    }

    // The listener keeps a few threads waiting to accept once it has met a burst of connections
    // (CallerEnvironmentBench): made here, before the figures, as a burst of launches makes them.
    testing::runProbe(bench.probe(), bench.user(), {bench.socket().string(), "stress", "16", "1"});
    bench::printMachine();
    std::printf("load %.1f; %zu launches, %s\n", bench::loadAverage(), launches,
                stopped ? "the user stops each start's open" : "a process of the user's keeps each session's channel");
    const auto before = measure(daemon, holds);
    before.print("before");

    Figures during;
    if (stopped) holds.stopOpensOf(daemon.pid());
    std::vector<pid_t> probes;
    for (std::size_t sent = 0; sent < launches; ++sent) {
        probes.push_back(bench::startProbeAsUser(
            bench.user(), bench.probe(),
            {bench.socket().string(), "leave", std::to_string(std::chrono::milliseconds(connectionKept).count()),
             launch.string()},
            environment));
        for (auto next = Clock::now() + spacing; Clock::now() < next; std::this_thread::sleep_for(200ms))
            during.highest(measure(daemon, holds));
    }
    for (pid_t probe : probes) testing::waitForExit(probe);
    // The last connection has closed.
    const auto closed = Clock::now();
    std::optional<double> settledAfter;
    Figures last;
    while (Clock::now() < closed + startLimit) {
        last = measure(daemon, holds);
        during.highest(last);
        if (!settledAfter && last.launchctls == 0 && last.zombies == 0 && last.threads <= before.threads &&
            last.descriptors <= before.descriptors)
            settledAfter = std::chrono::duration<double>(Clock::now() - closed).count();
        std::this_thread::sleep_for(200ms);
    }
    holds.stopStopping();
    during.print("during");
    last.print("after");
    if (settledAfter)
        std::printf("root's part was gone %.1f s after the last connection closed\n", *settledAfter);
    else
        std::printf("root's part was still there %.0f s after the last connection closed\n",
                    std::chrono::duration<double>(startLimit).count());
    const bool met = last.launchctls == 0 && last.zombies == 0 && last.threads <= before.threads &&
                     last.descriptors <= before.descriptors &&
                     (stopped ? last.stoppedOpens == during.stoppedOpens : last.holders == during.holders);
    std::printf("nothing of root's left, the user's processes as they were: %s\n", met ? "met" : "missed");
    // Root's starts of this daemon that are left go with it; the user's holds go with `holds`.
    for (const auto& line : processes())
        if (line.name == "launchctl" && line.parent == daemon.pid()) ::kill(line.pid, SIGKILL);
    return met ? 0 : 2;
}

// The daemon's growth while it answers the request in `file`; its reply line too.
std::pair<double, std::string> growthWhile(BenchDaemon& bench, const fsys::path& file) {
    auto& daemon = bench.daemon();
    const auto before = daemon.residentBytes();
    daemon.resetPeakResidentBytes();
    auto reply = bench.send(file);
    const auto peak = daemon.peakResidentBytes();
    return {peak > before ? double(peak - before) / mebibyte : 0.0, reply};
}

// Inspects the clone's deletion and carries it out; the growth of each.
std::optional<std::pair<double, double>> deletionGrowth(BenchDaemon& bench) {
    const auto& identity = bench.identity();
    auto [inspected, plan] = growthWhile(
        bench, requestFile(bench.requests(), protocol::HelperOperation::inspectCloneDeletion,
                           protocol::InspectCloneDeletionRequest{identity.id, identity.shortID,
                                                                 identity.bundleIdentifier()}));
    auto envelope = protocol::decodeLimitedJSON<protocol::HelperResponseEnvelope>(bytesOf(plan));
    if (!envelope || envelope->failure || !envelope->payload) {
        std::fprintf(stderr, "the inspection failed: %s\n", plan.substr(0, 400).c_str());
        return std::nullopt;
    }
    auto response = protocol::decodeLimitedJSON<protocol::InspectCloneDeletionResponse>(*envelope->payload);
    if (!response) return std::nullopt;
    auto [executed, reply] =
        growthWhile(bench, requestFile(bench.requests(), protocol::HelperOperation::executeCloneDeletion,
                                       protocol::ExecuteCloneDeletionRequest{response->planID}));
    if (reply.find("\"failure\"") != std::string::npos) std::fprintf(stderr, "the deletion failed: %s\n", reply.substr(0, 400).c_str());
    return std::pair{inspected, executed};
}

int listing(std::size_t names) {
    std::printf("load %.1f\n", bench::loadAverage());
    double inspected[2] = {}, executed[2] = {};
    for (int many = 0; many < 2; ++many) {
        BenchDaemon bench;
        if (!bench.ready()) return 1;
        const auto folder = bench.seenCloneFolder() / "UserData/many";
        fsys::create_directories(folder);
        if (many)
            for (std::size_t i = 0; i < names; ++i) {
                // Long names, as a file system allows them (255 bytes), cost a listing the most.
                auto name = std::to_string(i) + "-";
                name.resize(250, 'x');
                std::ofstream(folder / name);
            }
        testing::chownTree(bench.seenCloneFolder() / "UserData", bench.user().uid, bench.user().gid);
        auto growth = deletionGrowth(bench);
        if (!growth) return 1;
        inspected[many] = growth->first;
        executed[many] = growth->second;
    }
    std::printf("the daemon's growth, an empty folder: inspection %.1f MiB, deletion %.1f MiB\n", inspected[0], executed[0]);
    std::printf("the daemon's growth, %zu names in one folder: inspection %.1f MiB, deletion %.1f MiB\n", names,
                inspected[1], executed[1]);
    const bool met = std::max(inspected[1], executed[1]) < 16.0;
    std::printf("peak growth under 16 MiB: %s\n", met ? "met" : "missed");
    return met ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "run the benchmark as root\n");
        return 1;
    }
    if (!testing::testUser()) {
        std::fprintf(stderr, "the account %s is missing\n", testing::testUserName);
        return 1;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto count = [&](std::size_t fallback) { return argc > 2 ? std::strtoul(argv[2], nullptr, 10) : fallback; };
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (mode == "held") return holdStarts(false, count(100));
    if (mode == "stopped") return holdStarts(true, count(100));
    if (mode == "listing") return listing(count(150000));

    std::fprintf(stderr, "usage: clone_start_hold_bench held|stopped [LAUNCHES] | listing [NAMES]\n");
    return 1;
}
