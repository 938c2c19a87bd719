#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helper/cloneengine/CloneEngineRecords.h"
#include "helper/protocol/ClonePathLayout.h"
#include "platform/process/ProcessInfo.h"

namespace velmar::helper {

// The clone's executable folder: ".../Clone.app/Contents/MacOS/".
std::string executablePrefixOf(const protocol::ClonePathLayout& layout);

// The process as one of the clone's, when it runs from the clone's executable folder: its
// command line begins with `executablePrefix`, or its executable lies below it (a program
// that rewrote its command line is still the clone's). Bytes are compared as they are.
std::optional<ManagedCloneProcess> cloneProcessOf(const process::ProcessEntry& entry,
                                                  std::string_view executablePrefix);

// What a request to quit came to.
enum class TerminationRequest {
    sent,
    // The process had ended already, or its pid now names a process that does not qualify:
    // the one that was listed is gone, which is what the request was for.
    notNeeded,
    // The process runs on and the signal could not be sent.
    refused,
};

// Sends SIGTERM through a pidfd to the process the identifier names once a fresh look still
// shows a process that qualifies, so a pid taken over by another process is never signalled.
TerminationRequest requestTermination(std::int32_t processIdentifier,
                                      const std::function<bool(const process::ProcessEntry&)>& stillQualifies);

}  // namespace velmar::helper
