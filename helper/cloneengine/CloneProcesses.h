#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/cloneengine/CloneEngineRecords.h"

namespace velmar::helper {

// The arguments that make "/bin/ps" list every process as "pid ppid uid command".
std::vector<std::string> processListArguments();

// One line of that listing, kept when its four columns parse and the command begins with
// `executablePrefix` (a clone's ".../Clone.app/Contents/MacOS/").
std::optional<ManagedCloneProcess> parseProcessList(std::string_view line, std::string_view executablePrefix);

// The lines of a listing, split at every line break, empty lines dropped.
std::vector<std::string_view> splitProcessListLines(std::string_view output);

}  // namespace velmar::helper
