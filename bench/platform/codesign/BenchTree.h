#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmar::bench {

// A generated application bundle of many files with random contents: mostly small files
// spread over folders, a few large ones, a main executable, and one nested framework.
struct GeneratedBundle {
    std::filesystem::path path;
    std::vector<std::string> files;  // every regular file, relative to the bundle
    std::uint64_t bytes = 0;
};

GeneratedBundle generateBundle(const std::filesystem::path& folder, std::size_t fileCount, std::uint64_t totalBytes);

// The bundle every benchmark uses (20,000 files, 300 MB) in a folder of its own below the
// folder named on the command line (default /var/tmp); prints its size.
GeneratedBundle benchBundle(int argc, char** argv, const std::string& name);

// A bundle whose main program is one ELF executable of `executableBytes` (random contents
// behind the ELF magic), beside `smallFiles` small resources.
GeneratedBundle generateLargeProgramBundle(const std::filesystem::path& folder, std::uint64_t executableBytes,
                                           std::size_t smallFiles);

// What one run of a program took: wall-clock seconds, and the CPU seconds (user and system)
// of the program and its children.
struct RunTimes {
    double wall = 0;
    double cpu = 0;
};

// Runs a program (no shell) in `workingFolder` with its output discarded. Throws when it fails.
RunTimes run(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder = ".");

// The wall-clock seconds of `run`.
double secondsToRun(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder = ".");

// Ratios of a subject to its baseline, one per round, each round running both back to back
// (the caller alternates which goes first).
class RoundRatios {
public:
    explicit RoundRatios(std::string name) : name_(std::move(name)) {}
    void add(double subject, double baseline) { ratios_.push_back(subject / baseline); }
    double median() const;
    // "NAME: median 1.23x (min 1.10x, max 1.40x, 5 rounds; target at most 1.50x)"
    void print(double target) const;
    bool meets(double target) const { return median() <= target; }

private:
    std::string name_;
    std::vector<double> ratios_;
};

// Runs the two in the order of the round: the subject first in even rounds.
template <class Subject, class Baseline>
void alternate(int round, Subject subject, Baseline baseline) {
    if (round % 2 == 0) {
        subject();
        baseline();
    } else {
        baseline();
        subject();
    }
}

// The folder the build puts the tools in.
std::filesystem::path toolsFolder();

}  // namespace velmar::bench
