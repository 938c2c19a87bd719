#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <set>

#include "platform/values/Uuid.h"

namespace velmar::helper {

// Where running operations meet the cancel requests that may arrive for them on any
// connection. It only records; each engine asks isCancelled at its own points. Operations
// whose tool could not be confirmed stopped stay "active" (quarantined) until that process
// is gone, so staging recovery leaves their folders alone.
//
// Every method takes the lock for its own duration.
class OperationCancellationRegistry {
public:
    OperationCancellationRegistry() = default;
    OperationCancellationRegistry(const OperationCancellationRegistry&) = delete;
    OperationCancellationRegistry& operator=(const OperationCancellationRegistry&) = delete;

    // The daemon's one registry, made on first use.
    static OperationCancellationRegistry& shared();

    void registerOperation(const Uuid& operationID);
    bool isCancelled(const Uuid& operationID) const;
    // Also recorded for an operation that has not registered (yet): it sees the cancel at
    // its first check.
    void cancel(const Uuid& operationID);
    // Consumes a pending cancel; does nothing for a quarantined operation.
    void finish(const Uuid& operationID);
    // Keeps the operation active until `processID` no longer exists.
    void quarantine(const Uuid& operationID, pid_t processID);
    // Running and quarantined operations, after releasing those whose process is gone.
    std::set<Uuid> activeOperationIDs();

    // Above this many pending cancels, a cancel of an idle id drops the stale ones.
    static constexpr std::size_t staleCancellationLimit = 256;

private:
    mutable std::mutex lock_;
    std::set<Uuid> active_;
    std::set<Uuid> cancelled_;
    std::map<Uuid, pid_t> quarantinedProcesses_;
};

}  // namespace velmar::helper
