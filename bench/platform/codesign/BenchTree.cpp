/*
 * Builds application bundles on disk for benchmarks, runs programs as timed child processes and
 * condenses the per-round ratios into a median. The generators use fixed seeds, so that repeated
 * runs with the same arguments measure the same files. A bundle's file list is relative to its
 * path, which lets a program started in that folder take the entries as arguments.
 */
#include "bench/platform/codesign/BenchTree.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace velmar::bench {

namespace {

void writeRandomFile(const std::filesystem::path& file, std::uint64_t size, std::mt19937_64& random) {
    // Rounds up to whole 8-byte words and writes only `size` bytes of them: 13 bytes take 2 words,
    // of which 3 bytes are left out.
    std::vector<std::uint64_t> buffer((size + 7) / 8);
    for (auto& word : buffer) word = random();
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

}  // namespace

GeneratedBundle generateBundle(const std::filesystem::path& folder, std::size_t fileCount, std::uint64_t totalBytes) {
    GeneratedBundle bundle{folder / "Bench.app", {}, 0};
    // Clears what an earlier run left at this path, so that no stale files mix with the new ones.
    std::filesystem::remove_all(bundle.path);
    std::mt19937_64 random(20240601);
    writeText(bundle.path / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleIdentifier</key><string>com.example.bench</string>"
              "<key>CFBundleExecutable</key><string>Bench</string></dict></plist>\n");
    writeText(bundle.path / "Contents/Frameworks/Kit.framework/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleExecutable</key><string>Kit</string></dict></plist>\n");

    // A tenth of the bytes in 1% of the files, the rest spread evenly over the others.
    const std::size_t largeCount = std::max<std::size_t>(1, fileCount / 100);
    // With 20,000 files and 314,572,800 bytes, 200 large files get 157,286 bytes each and the
    // other 19,800 average 14,298. `fileCount` must be at least 2, or no small files are left to
    // divide by.
    const std::uint64_t largeSize = totalBytes / 10 / largeCount;
    const std::uint64_t smallAverage = (totalBytes - largeSize * largeCount) / (fileCount - largeCount);
    // Half to one and a half times the average, here 7,149 to 21,447 bytes, so the total comes
    // near `totalBytes` without matching it exactly.
    std::uniform_int_distribution<std::uint64_t> smallSize(smallAverage / 2, smallAverage * 3 / 2);
    for (std::size_t index = 0; index < fileCount; ++index) {
        std::string relative;
        if (index == 0) {
            relative = "Contents/MacOS/Bench";
        } else if (index == 1) {
            relative = "Contents/Frameworks/Kit.framework/Kit";
        } else {
            // Spreads the resources over up to 200 folders: index 405 becomes group5/item405.
            relative = "Contents/Resources/group" + std::to_string(index % 200) + "/item" + std::to_string(index);
        }
        // Sizes and contents draw from the same generator, so changing the order of the draws
        // changes every later file.
        std::uint64_t size = index < largeCount ? largeSize : smallSize(random);
        std::filesystem::create_directories((bundle.path / relative).parent_path());
        writeRandomFile(bundle.path / relative, size, random);
        bundle.files.push_back(relative);
        bundle.bytes += size;
    }
    std::filesystem::permissions(bundle.path / "Contents/MacOS/Bench", std::filesystem::perms(0755));
    // The two property lists come on top of `fileCount` and are not counted in `bytes`.
    bundle.files.push_back("Contents/Info.plist");
    bundle.files.push_back("Contents/Frameworks/Kit.framework/Info.plist");
    return bundle;
}

GeneratedBundle generateLargeProgramBundle(const std::filesystem::path& folder, std::uint64_t executableBytes,
                                           std::size_t smallFiles) {
    GeneratedBundle bundle = generateBundle(folder, smallFiles, smallFiles * 4096);
    const auto program = bundle.path / "Contents/MacOS/Bench";
    std::mt19937_64 random(20240602);
    // Replaces the main program generateBundle wrote, which is one of the `smallFiles`.
    writeRandomFile(program, executableBytes, random);
    {
        // Opening for both reading and writing keeps the contents; an output stream alone would
        // truncate the file to the magic.
        std::fstream out(program, std::ios::binary | std::ios::in | std::ios::out);
        out.write("\x7f" "ELF", 4);
    }
    std::filesystem::permissions(program, std::filesystem::perms(0755));
    bundle.bytes = 0;
    // Summed anew from the disk, because the earlier total counted the replaced program; this one
    // includes the property lists.
    for (const auto& file : bundle.files) bundle.bytes += std::filesystem::file_size(bundle.path / file);
    return bundle;
}

GeneratedBundle benchBundle(int argc, char** argv, const std::string& name) {
    auto folder = std::filesystem::path(argc > 1 ? argv[1] : "/var/tmp") / name;
    std::filesystem::create_directories(folder);
    auto bundle = generateBundle(folder, 20000, 300ull * 1024 * 1024);
    std::printf("bundle: %zu files, %.1f MB\n", bundle.files.size(), static_cast<double>(bundle.bytes) / 1048576.0);
    return bundle;
}

RunTimes run(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder) {
    // The clock starts before the fork, so the wall time includes creating the process and loading
    // the program.
    auto started = std::chrono::steady_clock::now();
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        // Happens in the child, so the caller's own folder stays as it is. A relative program path
        // is then resolved from `workingFolder`, as execv does not search PATH.
        if (::chdir(workingFolder.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // Filled by wait4 for this child and the descendants it waited for, so other children of the
    // benchmark do not count.
    struct rusage usage {};
    ::wait4(child, &status, 0, &usage);
    RunTimes times;
    times.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    auto seconds = [](const timeval& value) { return static_cast<double>(value.tv_sec) + value.tv_usec / 1e6; };
    times.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // A signal or any nonzero status, including 126 and 127 from above, throws, so a failed run
    // never yields times.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments.front() + " failed");
    return times;
}

double secondsToRun(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder) {
    return run(arguments, workingFolder).wall;
}

double RoundRatios::median() const {
    if (ratios_.empty()) return 0;
    // Sorts a copy, which keeps the rounds in their order. An even count averages the middle two:
    // 1.1, 1.2, 1.3 and 1.4 give 1.25.
    auto sorted = ratios_;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

void RoundRatios::print(double target) const {
    if (ratios_.empty()) return;
    auto [lowest, highest] = std::minmax_element(ratios_.begin(), ratios_.end());
    std::printf("%s: median %.2fx (min %.2fx, max %.2fx, %zu rounds", name_.c_str(), median(), *lowest, *highest,
                ratios_.size());
    // A target of zero or less leaves this part out.
    if (target > 0) std::printf("; target at most %.2fx", target);
    std::printf(")\n");
}

std::filesystem::path toolsFolder() { return VELMAR_TOOLS_DIR; }

}  // namespace velmar::bench
