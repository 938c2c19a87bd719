#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/cloneengine/CloneEngineRecords.h"
#include "helper/protocol/ClonePathLayout.h"
#include "platform/process/ProcessInfo.h"

namespace velmar::helper {

// The arguments that make "/bin/ps" list every process as "pid ppid uid command".
std::vector<std::string> processListArguments();

// One line of that listing, kept when its four columns parse and the command begins with
// `executablePrefix` (a clone's ".../Clone.app/Contents/MacOS/").
std::optional<ManagedCloneProcess> parseProcessList(std::string_view line, std::string_view executablePrefix);

// The clone's executable folder: ".../Clone.app/Contents/MacOS/".
std::string executablePrefixOf(const protocol::ClonePathLayout& layout);

// Sends SIGTERM through a pidfd to the process the identifier names once a fresh look still
// shows a process that qualifies, so a pid taken over by another process is never signalled.
// False when nothing was sent: the process is gone, no longer qualifies, or refused it.
bool requestTermination(std::int32_t processIdentifier,
                        const std::function<bool(const process::ProcessEntry&)>& stillQualifies);

// The lines of a listing, split at every line break, empty lines dropped.
std::vector<std::string_view> splitProcessListLines(std::string_view output);

}  // namespace velmar::helper
