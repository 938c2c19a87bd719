#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helper/cloneengine/CloneEngineRecords.h"
#include "helper/protocol/ClonePathLayout.h"
#include "helper/shared/ProcessTermination.h"
#include "platform/process/ProcessInfo.h"

namespace velmar::helper {

// The clone's executable folder: ".../Clone.app/Contents/MacOS/".
std::string executablePrefixOf(const protocol::ClonePathLayout& layout);

// The process as one of the clone's, when it runs from the clone's executable folder: its
// command line begins with `executablePrefix`, or its executable lies below it (a program
// that rewrote its command line is still the clone's). Bytes are compared as they are. With
// the clone's folder, also a process that works with the data folders below its "UserData"
// (read with `ProcessDetails::dataFolders`), whatever it runs.
std::optional<ManagedCloneProcess> cloneProcessOf(const process::ProcessEntry& entry,
                                                  std::string_view executablePrefix,
                                                  const std::filesystem::path& cloneFolder = {});

}  // namespace velmar::helper
