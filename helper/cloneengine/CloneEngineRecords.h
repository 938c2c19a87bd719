#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "helper/protocol/WireJson.h"
#include "platform/values/Timestamp.h"
#include "platform/values/Uuid.h"

namespace velmar::helper {

// Name of the operation marker in a staging folder.
inline constexpr char operationMarkerFileName[] = ".velmar-operation.json";

// The marker of an operation in progress, written into its staging folder.
struct HelperStagingTransaction {
    Uuid operationID;
    Uuid cloneID;
    std::string shortID;
    Timestamp createdAt;

    bool operator==(const HelperStagingTransaction&) const = default;

    json::Json toJson() const;
    static HelperStagingTransaction fromJson(const json::Json& value);
};

// One process found running from a clone's executable folder.
struct ManagedCloneProcess {
    std::int32_t processIdentifier = 0;
    std::int32_t parentProcessIdentifier = 0;
    std::uint32_t userIdentifier = 0;
    std::string command;  // the whole command line as the process table shows it
    // Runs a program from elsewhere (what the clone's executable started: the program of a
    // bundle made from a desktop entry) and works with the clone's own data folders.
    bool outsideBundle = false;

    bool operator==(const ManagedCloneProcess&) const = default;
};

}  // namespace velmar::helper
