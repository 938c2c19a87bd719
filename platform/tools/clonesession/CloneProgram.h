#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/process/ProcessInfo.h"

namespace velmar::tools {

// Which processes run a clone's program: those whose executable lies in the clone's bundle, and
// for a clone of a bundle made from a desktop entry, those the entry's rule claims (its own
// program behind its launcher script, what a start of the clone ran itself and became, its
// package's helpers), or cannot tell apart from them. Whatever else runs in the clone's session
// (a job a terminal left, a bus a program autolaunched, a program it started by itself) is
// what the program left, and ends with it.
class CloneProgram {
public:
    explicit CloneProgram(const std::filesystem::path& cloneBundle);

    bool runs(const process::ProcessEntry& process) const;

    // The clone folder ("c<id>") of another clone of the same application whose session runs
    // its program; none when no other does. `processes` as `listProcesses` gives them with their
    // data folders.
    std::optional<std::string> otherCloneRunning(const std::vector<process::ProcessEntry>& processes) const;

private:
    std::filesystem::path bundle_;
    std::filesystem::path cloneFolder_;
    std::optional<desktop::GeneratedApplicationSet> application_;
};

}  // namespace velmar::tools
