#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/values/Expected.h"

namespace velmar::tools {

// How long a start's report is waited for: a program still starting after that is taken as
// started (a launcher of an older build keeps the report open while its program runs).
inline constexpr std::chrono::seconds startReportWait{20};

struct DetachedStartOptions {
    // The pipe's writing end is handed on to the program (see process::startReportVariable) and
    // the start succeeds only once every holder has closed it without a word, or after
    // `startReportWait`; what a holder wrote is the failure.
    bool awaitStartReport = false;
    std::filesystem::path workingFolder = "/";
    // Descriptors of ours the program keeps, under their numbers.
    std::vector<int> keptOpen{};
    // Run in the program's process just before its exec, given the program's environment: the
    // arguments it returns go before the program's own.
    std::function<std::vector<std::string>(const std::vector<std::string>& environment)> beforeExec{};
    // Run there when the exec fails: undoes what `beforeExec` started.
    std::function<void()> afterFailedExec{};
    // Run in this process once the program's process is on its way, before its report is waited
    // for.
    std::function<void()> whileStarting{};
};

// Starts a program detached from us: in a session of its own, its parent process 1 (the
// intermediate process has ended before the program starts), its standard streams on
// /dev/null, in the working folder ("/" unless told, or where that is gone), with argv[0] the
// program's path. Fails when the program cannot be started (the exec error comes back through a
// pipe). With an environment ("NAME=value"), the program gets that one instead of ours.
Status startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                     const std::optional<std::vector<std::string>>& environment = std::nullopt,
                     const DetachedStartOptions& options = {});

}  // namespace velmar::tools
