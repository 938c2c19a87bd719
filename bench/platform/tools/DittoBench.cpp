// Copies a generated bundle of 20,000 files (300 MB) with our ditto and with `cp -a`, in the
// same run. Target: ditto within 1.2 times the time of cp -a.
//
//   ditto_bench [WORK_FOLDER]   (default /var/tmp)

#include <algorithm>
#include <cstdio>

#include "bench/platform/codesign/BenchTree.h"

using namespace velmar::bench;

int main(int argc, char** argv) {
    auto bundle = benchBundle(argc, argv, "velmar-ditto-bench");
    const auto work = bundle.path.parent_path();
    const auto ditto = (toolsFolder() / "ditto").string();
    const auto dittoCopy = work / "ditto-copy.app", cpCopy = work / "cp-copy.app";

    double bestDitto = 1e9, bestCp = 1e9;
    auto runCp = [&] {
        bestCp = std::min(bestCp, secondsToRun({"/bin/cp", "-a", bundle.path.string(), cpCopy.string()}));
    };
    auto runDitto = [&] {
        bestDitto = std::min(bestDitto, secondsToRun({ditto, "--rsrc", "--extattr", "--acl", "--noqtn",
                                                      bundle.path.string(), dittoCopy.string()}));
    };
    for (int round = 0; round < 4; ++round) {
        std::filesystem::remove_all(dittoCopy);
        std::filesystem::remove_all(cpCopy);
        // Alternate the order so that neither always runs on a fresher cache.
        if (round % 2 == 0) {
            runCp();
            runDitto();
        } else {
            runDitto();
            runCp();
        }
    }
    std::printf("cp -a:  %.3f s\n", bestCp);
    std::printf("ditto:  %.3f s (%.2fx of cp -a; target at most 1.20x)\n", bestDitto, bestDitto / bestCp);
    std::filesystem::remove_all(work);
    return bestDitto <= 1.2 * bestCp ? 0 : 1;
}
