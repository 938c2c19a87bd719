#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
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

// Runs a program (no shell) in `workingFolder` with its output discarded; the wall-clock
// seconds it took. Throws when it fails.
double secondsToRun(const std::vector<std::string>& arguments, const std::filesystem::path& workingFolder = ".");

// The folder the build puts the tools in.
std::filesystem::path toolsFolder();

}  // namespace velmar::bench
