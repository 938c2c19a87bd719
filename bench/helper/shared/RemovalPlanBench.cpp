// Removes a tree of 100,000 small files through a race-safe removal plan (snapshot, whole-tree
// check, removal with every entry checked again) and an identical tree with `rm -r`, the two
// alternating in each round. Reports the median of the per-round ratios with their range.
// Target: the plan takes at most 1.5 times as long as rm -r.
//
//   removal_plan_bench [WORK_FOLDER] [ROUNDS]   (default /var/tmp, 5 rounds)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/platform/codesign/BenchTree.h"
#include "helper/shared/RemovalPlans.h"

namespace {

namespace fsys = std::filesystem;
using namespace velmar;

constexpr int topFolders = 20, subFolders = 5, filesPerFolder = 1000;

// 20 folders of 5 folders of 1,000 files of a few bytes each.
void makeTree(const fsys::path& tree) {
    for (int top = 0; top < topFolders; ++top) {
        for (int sub = 0; sub < subFolders; ++sub) {
            const auto folder = tree / ("d" + std::to_string(top)) / ("s" + std::to_string(sub));
            fsys::create_directories(folder);
            for (int file = 0; file < filesPerFolder; ++file) {
                const auto path = folder / ("file-" + std::to_string(file) + ".dat");
                int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (fd < 0 || ::write(fd, "small file data\n", 16) != 16 || ::close(fd) != 0) {
                    std::fprintf(stderr, "cannot write %s\n", path.c_str());
                    std::exit(2);
                }
            }
        }
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double removeThroughPlan(const fsys::path& work, const fsys::path& tree) {
    const auto status = fs::statPath(tree);
    const auto start = std::chrono::steady_clock::now();
    auto removed = helper::SecureFileOperations::removeVerifiedTarget(tree, work, status->device, status->inode);
    const double seconds = secondsSince(start);
    if (!removed || fsys::exists(tree)) {
        std::fprintf(stderr, "the plan failed: %s\n", removed ? "tree left" : removed.error().displayText().c_str());
        std::exit(2);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const fsys::path base = argc > 1 ? argv[1] : "/var/tmp";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const auto work = fsys::canonical(base) / ("velmar-removal-bench-" + std::to_string(::getpid()));
    fsys::create_directories(work);
    std::printf("%d files a tree in %s, %d rounds\n", topFolders * subFolders * filesPerFolder, work.c_str(), rounds);

    std::vector<double> ratios, planTimes, rmTimes;
    for (int round = 0; round < rounds; ++round) {
        const auto planTree = work / "plan-tree", rmTree = work / "rm-tree";
        makeTree(planTree);
        makeTree(rmTree);
        ::sync();
        double plan = 0, rm = 0;
        // Alternate the order so that neither always runs first.
        if (round % 2 == 0) {
            rm = bench::secondsToRun({"/bin/rm", "-r", rmTree.string()});
            plan = removeThroughPlan(work, planTree);
        } else {
            plan = removeThroughPlan(work, planTree);
            rm = bench::secondsToRun({"/bin/rm", "-r", rmTree.string()});
        }
        std::printf("round %d: plan %.3f s, rm -r %.3f s, ratio %.2f\n", round + 1, plan, rm, plan / rm);
        std::fflush(stdout);
        planTimes.push_back(plan);
        rmTimes.push_back(rm);
        ratios.push_back(plan / rm);
    }
    fsys::remove_all(work);

    auto sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.size() % 2 ? sorted[sorted.size() / 2]
                                            : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    std::printf("plan / rm -r: median %.2f (min %.2f, max %.2f) over %d rounds; target at most 1.50\n", median,
                sorted.front(), sorted.back(), rounds);
    return median <= 1.5 ? 0 : 1;
}
