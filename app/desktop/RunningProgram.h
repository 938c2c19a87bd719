#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/store/StoreServices.h"

namespace velmar::app {

// The program this process runs, known by the file the kernel started it from and the path it
// was started at. A package's upgrade renames a new file onto that path: the running program is
// then replaced; a reinstall does too, with a program whose bundle gives the same version. Its restart ends the application through the event loop's quit, as the user's
// quit does, and `main`, once everything is torn down, runs the program now installed there in
// this process's place.
class RunningProgram final : public RunningProgramServing {
public:
    // This process's program.
    RunningProgram();
    // A program at `path`, running from the file of that identity (for tests).
    RunningProgram(std::filesystem::path path, dev_t device, ino_t inode);

    bool isReplaced() const override;
    bool isReplacedBySameVersion() const override;
    void restart() override;

    bool isRestartRequested() const { return restartRequested_; }
    const std::filesystem::path& path() const { return path_; }

    // The command line of the restart: the program's path, then the arguments it was started
    // with but those of a login start (the restarted window shows).
    std::vector<std::string> restartCommandLine(const std::vector<std::string>& startArguments) const;
    // Replaces this process with the installed program; returns only when that failed.
    void startInstalledProgram(const std::vector<std::string>& startArguments) const;

private:
    std::filesystem::path path_;
    std::optional<std::pair<dev_t, ino_t>> running_;
    // The version its bundle gave at the start; none outside a bundle.
    std::optional<std::string> version_;
    bool restartRequested_ = false;
};

}  // namespace velmar::app
