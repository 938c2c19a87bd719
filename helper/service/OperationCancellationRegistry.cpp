/*
 * Three collections share one mutex: the active operations, the pending cancels, and the process
 * id of each quarantined operation. An operation registers, asks isCancelled while it runs, and
 * ends in finish, or in quarantine when its process may still be alive. A quarantined one is let
 * go when activeOperationIDs finds its process gone.
 */
#include "helper/service/OperationCancellationRegistry.h"

#include <cerrno>
#include <csignal>

namespace velmar::helper {

namespace {

// Only "no such process" proves a process gone; success or a permission failure means it
// may still be running. A non-positive id names no single process (kill would address a
// group), so there is nothing to wait for.
bool processIsGone(pid_t processID) {
    if (processID <= 0) return true;
    // Signal 0 delivers nothing; a child that has exited but was not yet waited for still counts
    // as existing.
    return ::kill(processID, 0) != 0 && errno == ESRCH;
}

}  // namespace

OperationCancellationRegistry& OperationCancellationRegistry::shared() {
    static OperationCancellationRegistry registry;
    return registry;
}

void OperationCancellationRegistry::registerOperation(const OperationKey& operation) {
    std::lock_guard guard(lock_);
    active_.insert(operation);
}

bool OperationCancellationRegistry::isCancelled(const OperationKey& operation) const {
    std::lock_guard guard(lock_);
    return cancelled_.contains(operation);
}

void OperationCancellationRegistry::cancel(const OperationKey& operation) {
    std::lock_guard guard(lock_);
    // Cancels of active operations survive this sweep, so the set can grow past the limit.
    if (cancelled_.size() >= staleCancellationLimit && !active_.contains(operation)) {
        std::erase_if(cancelled_, [&](const OperationKey& key) { return !active_.contains(key); });
    }
    cancelled_.insert(operation);
}

void OperationCancellationRegistry::finish(const OperationKey& operation) {
    std::lock_guard guard(lock_);
    if (quarantinedProcesses_.contains(operation)) return;
    active_.erase(operation);
    cancelled_.erase(operation);
}

void OperationCancellationRegistry::quarantine(const OperationKey& operation, pid_t processID) {
    std::lock_guard guard(lock_);
    active_.insert(operation);
    // Quarantining the same operation again replaces the process id, so the latest process
    // decides.
    quarantinedProcesses_[operation] = processID;
}

std::set<Uuid> OperationCancellationRegistry::activeOperationIDs(uid_t userID) {
    std::lock_guard guard(lock_);
    // Releases the quarantined operations of every user, not just those of userID.
    for (auto entry = quarantinedProcesses_.begin(); entry != quarantinedProcesses_.end();) {
        if (processIsGone(entry->second)) {
            active_.erase(entry->first);
            cancelled_.erase(entry->first);
            entry = quarantinedProcesses_.erase(entry);
        } else {
            ++entry;
        }
    }
    std::set<Uuid> ofUser;
    for (const auto& operation : active_)
        if (operation.userID == userID) ofUser.insert(operation.operationID);
    return ofUser;
}

}  // namespace velmar::helper
