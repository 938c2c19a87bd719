#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <variant>

#include "helper/protocol/Failures.h"
#include "helper/protocol/Progress.h"
#include "platform/values/Expected.h"

// What the staged operations of the clone engine (creation and the operations built like
// it) give back to the request handler.
namespace velmar::helper {

// A staging folder left in place because a tool the operation started may still be running
// in it: the handler quarantines the operation instead of reporting a rollback.
struct StagingQuarantine {
    pid_t processIdentifier = 0;
    protocol::FailureDiagnostic diagnostic;

    bool operator==(const StagingQuarantine&) const = default;
};

using TransactionFailure = std::variant<protocol::HelperFailure, StagingQuarantine>;

template <class T>
using TransactionResult = Expected<T, TransactionFailure>;

// Reports a step of a running operation and the share of it that is done.
using ProgressReporter = std::function<void(protocol::HelperProgressStage stage, double fractionCompleted)>;

}  // namespace velmar::helper
