// Signs and deep-verifies a generated bundle of 5,000 small files (75 MB, 15 KB on average)
// with our codesign, and
// hashes the same files with one sha256sum process, comparing CPU time (user and system).
// Each round runs both back to back, alternating which goes first.
// Targets: sign + verify at most 1.0 times the CPU time of sha256sum and 0.55 times its wall time.
//
//   sign_verify_bench [WORK_FOLDER [ROUNDS]]   (default /var/tmp, 7)

#include <cstdio>
#include <cstdlib>

#include "bench/platform/codesign/BenchTree.h"

using namespace velmar::bench;

int main(int argc, char** argv) {
    constexpr double cpuTarget = 1.0;
    constexpr double wallTarget = 0.55;
    const auto work = std::filesystem::path(argc > 1 ? argv[1] : "/var/tmp") / "velmar-sign-bench";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::filesystem::create_directories(work);
    auto bundle = generateBundle(work, 5000, 75ull * 1024 * 1024);
    std::printf("bundle: %zu files, %.1f MB\n", bundle.files.size(), static_cast<double>(bundle.bytes) / 1048576.0);

    std::vector<std::string> sha256sum{"/usr/bin/sha256sum"};
    sha256sum.insert(sha256sum.end(), bundle.files.begin(), bundle.files.end());
    const auto codesign = (toolsFolder() / "codesign").string();
    const auto framework = (bundle.path / "Contents/Frameworks/Kit.framework").string();

    run(sha256sum, bundle.path);  // warm the page cache for both
    RoundRatios cpu("sign + deep verify, CPU time / sha256sum CPU time");
    RoundRatios wall("sign + deep verify, wall time / sha256sum wall time");
    for (int round = 0; round < rounds; ++round) {
        RunTimes hashed, signedAndVerified;
        alternate(
            round,
            [&] {
                auto nested = run({codesign, "--force", "--sign", "-", framework});
                auto sign = run({codesign, "--force", "--sign", "-", bundle.path.string()});
                auto verify = run({codesign, "--verify", "--deep", "--strict", bundle.path.string()});
                signedAndVerified = {nested.wall + sign.wall + verify.wall, nested.cpu + sign.cpu + verify.cpu};
            },
            [&] { hashed = run(sha256sum, bundle.path); });
        cpu.add(signedAndVerified.cpu, hashed.cpu);
        wall.add(signedAndVerified.wall, hashed.wall);
    }
    cpu.print(cpuTarget);
    wall.print(wallTarget);
    std::filesystem::remove_all(work);
    return cpu.meets(cpuTarget) && wall.meets(wallTarget) ? 0 : 1;
}
