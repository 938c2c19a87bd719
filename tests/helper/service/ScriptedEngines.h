#pragma once

#include <atomic>
#include <functional>
#include <set>
#include <string>

#include "helper/service/UnavailableEngines.h"

// Engines whose operations do what a test scripts; anything not scripted fails as an engine
// that is not built.
namespace velmar::helper {

// A clone engine whose long operations and inventory do what each test scripts.
class ScriptedCloneEngine final : public UnavailableCloneEngine {
public:
    using LongOperation = std::function<OperationResult<protocol::CreateCloneResponse>(const ProgressReporter&,
                                                                             const CancellationCheck&)>;
    // May stay empty: createClone then gives the base class's result. A script gets the real
    // progress reporter and cancellation check, so it can report steps or run until cancelled.
    LongOperation create;
    // Set this before restoreClone is called, as it is invoked without a check and an empty
    // std::function throws std::bad_function_call. The same holds for edit, upgrade and inventory.
    std::function<OperationResult<protocol::RestoreCloneResponse>()> restore;
    std::function<OperationResult<protocol::EditCloneResponse>()> edit;
    std::function<OperationResult<protocol::UpgradeCloneContentResponse>()> upgrade;
    std::function<OperationResult<InventoryResult>(const std::set<Uuid>&)> inventory;
    // One total for all five operations, not one for each. Atomic, so a test can read it while an
    // operation runs on another thread.
    std::atomic<int> calls = 0;

    OperationResult<protocol::CreateCloneResponse> createClone(const protocol::CreateCloneRequest&, const Uuid&, const std::optional<Uuid>&,
                                                     const ProgressReporter& progress,
                                                     const CancellationCheck& isCancelled) override {
        // Counted before the script runs, so a test can see that a call has begun while its script
        // still blocks.
        ++calls;
        // The fallback passes default-made arguments, so the base class's answer cannot depend on
        // the request.
        return create ? create(progress, isCancelled) : UnavailableCloneEngine::createClone({}, {}, {}, {}, {});
    }
    OperationResult<protocol::RestoreCloneResponse> restoreClone(const protocol::RestoreCloneRequest&, const Uuid&,
                                                       const ProgressReporter&, const CancellationCheck&) override {
        ++calls;
        return restore();
    }
    OperationResult<protocol::EditCloneResponse> editClone(const protocol::EditCloneRequest&, const Uuid&, const ProgressReporter&,
                                                 const CancellationCheck&) override {
        ++calls;
        return edit();
    }
    OperationResult<protocol::UpgradeCloneContentResponse> upgradeCloneContent(
        const protocol::UpgradeCloneContentRequest&, const Uuid&, const ProgressReporter&,
        const CancellationCheck&) override {
        ++calls;
        return upgrade();
    }
    OperationResult<InventoryResult> performInventory(const std::set<Uuid>& active) override {
        ++calls;
        return inventory(active);
    }
};

class CountingUninstallEngine final : public UnavailableApplicationUninstallEngine {
public:
    std::atomic<int> calls = 0;
    // Optional script for execute alone; inspect counts its call and then always gives the base
    // class's result.
    std::function<OperationResult<std::vector<protocol::ApplicationUninstallItemResult>>(const CancellationCheck&)> execution;
    OperationResult<std::vector<protocol::ApplicationUninstallItemResult>> execute(
        const protocol::ExecuteApplicationUninstallRequest& request, const CancellationCheck& isCancelled) override {
        ++calls;
        if (execution) return execution(isCancelled);
        return UnavailableApplicationUninstallEngine::execute(request, isCancelled);
    }
    OperationResult<protocol::InspectApplicationUninstallResponse> inspect(
        const protocol::InspectApplicationUninstallRequest& request, bool userSelected,
        const CancellationCheck& isCancelled) override {
        ++calls;
        return UnavailableApplicationUninstallEngine::inspect(request, userSelected, isCancelled);
    }
};

}  // namespace velmar::helper
