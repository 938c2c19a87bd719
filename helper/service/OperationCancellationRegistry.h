#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/values/Uuid.h"

namespace velmar::helper {

// An operation as the registry knows it: the identifier its caller chose, under the user who
// started it. Identifiers are no secret (a restoration folder is named after one), so a
// cancel reaches only the operations of the user who sends it.
struct OperationKey {
    uid_t userID = 0;
    Uuid operationID{};

    bool operator==(const OperationKey&) const = default;
    bool operator<(const OperationKey& other) const {
        return std::tie(userID, operationID) < std::tie(other.userID, other.operationID);
    }
};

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

    void registerOperation(const OperationKey& operation);
    bool isCancelled(const OperationKey& operation) const;
    // Also recorded for an operation that has not registered (yet): it sees the cancel at
    // its first check.
    void cancel(const OperationKey& operation);
    // Consumes a pending cancel; does nothing for a quarantined operation.
    void finish(const OperationKey& operation);
    // Keeps the operation active until `processID` no longer exists.
    void quarantine(const OperationKey& operation, pid_t processID);
    // The user's running and quarantined operations, after releasing those whose process is
    // gone.
    std::set<Uuid> activeOperationIDs(uid_t userID);

    // Above this many pending cancels, a cancel of an idle id drops the stale ones.
    static constexpr std::size_t staleCancellationLimit = 256;

private:
    mutable std::mutex lock_;
    std::set<OperationKey> active_;
    std::set<OperationKey> cancelled_;
    std::map<OperationKey, pid_t> quarantinedProcesses_;
};

}  // namespace velmar::helper
