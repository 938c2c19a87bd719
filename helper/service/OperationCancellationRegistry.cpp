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
    return ::kill(processID, 0) != 0 && errno == ESRCH;
}

}  // namespace

OperationCancellationRegistry& OperationCancellationRegistry::shared() {
    static OperationCancellationRegistry registry;
    return registry;
}

void OperationCancellationRegistry::registerOperation(const Uuid& operationID) {
    std::lock_guard guard(lock_);
    active_.insert(operationID);
}

bool OperationCancellationRegistry::isCancelled(const Uuid& operationID) const {
    std::lock_guard guard(lock_);
    return cancelled_.contains(operationID);
}

void OperationCancellationRegistry::cancel(const Uuid& operationID) {
    std::lock_guard guard(lock_);
    if (cancelled_.size() >= staleCancellationLimit && !active_.contains(operationID)) {
        std::erase_if(cancelled_, [&](const Uuid& id) { return !active_.contains(id); });
    }
    cancelled_.insert(operationID);
}

void OperationCancellationRegistry::finish(const Uuid& operationID) {
    std::lock_guard guard(lock_);
    if (quarantinedProcesses_.contains(operationID)) return;
    active_.erase(operationID);
    cancelled_.erase(operationID);
}

void OperationCancellationRegistry::quarantine(const Uuid& operationID, pid_t processID) {
    std::lock_guard guard(lock_);
    active_.insert(operationID);
    quarantinedProcesses_[operationID] = processID;
}

std::set<Uuid> OperationCancellationRegistry::activeOperationIDs() {
    std::lock_guard guard(lock_);
    for (auto entry = quarantinedProcesses_.begin(); entry != quarantinedProcesses_.end();) {
        if (processIsGone(entry->second)) {
            active_.erase(entry->first);
            cancelled_.erase(entry->first);
            entry = quarantinedProcesses_.erase(entry);
        } else {
            ++entry;
        }
    }
    return active_;
}

}  // namespace velmar::helper
