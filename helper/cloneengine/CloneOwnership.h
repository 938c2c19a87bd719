#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/shared/EngineResult.h"
#include "helper/cloneengine/StagedToolRuns.h"

namespace velmar::helper {

class CloneEngine;

// Runs a tool at its logical path to its end; only a launch failure is an error.
using ToolRunning = std::function<Expected<CommandResult, Error>(std::string_view executable,
                                                                 const std::vector<std::string>& arguments)>;

// Removes every access-control list in the folder's tree ("/bin/chmod -RN"), then gives the
// tree, links themselves included, to the engine's owner ("/usr/sbin/chown -R -h uid:gid");
// without an owner the files keep theirs. Modes are left as they are.
StepResult<void> normalizeCloneOwnership(const CloneEngine& engine, const std::filesystem::path& folder,
                                         const CancellationCheck& isCancelled);
// The same through `run`, which cannot be cancelled (staging recovery).
EngineResult<void> normalizeRecoveredOwnership(const CloneEngine& engine, const std::filesystem::path& folder,
                                               const ToolRunning& run);

}  // namespace velmar::helper
