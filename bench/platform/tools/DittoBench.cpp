// Copies a generated bundle of 20,000 files (300 MB) with our ditto and with `cp -a`, in the
// same run, alternating which goes first. Target: ditto within 1.2 times the time of cp -a.
//
//   ditto_bench [WORK_FOLDER]   (default /var/tmp)

#include <cstdio>

#include "bench/platform/codesign/BenchTree.h"

using namespace velmar::bench;

int main(int argc, char** argv) {
    auto bundle = benchBundle(argc, argv, "velmar-ditto-bench");
    const auto work = bundle.path.parent_path();
    const auto ditto = (toolsFolder() / "ditto").string();
    const auto dittoCopy = work / "ditto-copy.app", cpCopy = work / "cp-copy.app";

    RoundRatios ratios("ditto / cp -a, wall time");
    for (int round = 0; round < 6; ++round) {
        std::filesystem::remove_all(dittoCopy);
        std::filesystem::remove_all(cpCopy);
        double cp = 0, copied = 0;
        alternate(
            round,
            [&] {
                copied = secondsToRun(
                    {ditto, "--rsrc", "--extattr", "--acl", "--noqtn", bundle.path.string(), dittoCopy.string()});
            },
            [&] { cp = secondsToRun({"/bin/cp", "-a", bundle.path.string(), cpCopy.string()}); });
        ratios.add(copied, cp);
    }
    ratios.print(1.2);
    std::filesystem::remove_all(work);
    return ratios.meets(1.2) ? 0 : 1;
}
