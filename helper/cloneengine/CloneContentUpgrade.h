#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/InstalledClone.h"
#include "helper/cloneengine/ReplacementBundle.h"
#include "helper/cloneengine/StagedToolRuns.h"
#include "helper/cloneengine/StagingTransaction.h"
#include "helper/protocol/CloneIdentity.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/ClonePathLayout.h"

// A protected clone's bundle replaced by a fresh copy of its newer source, made into the same
// clone; the clone's data, outside the bundle, stays where it is. The previous manifest is
// written back when the replacement is undone.
namespace velmar::helper {

// Whether `candidate` orders after `current`: letters without regard to case, runs of digits
// by their value (so "1.2.10" is newer than "1.2.9").
bool isNewerVersion(std::string_view candidate, std::string_view current);

class CloneContentUpgrade {
public:
    CloneContentUpgrade(const CloneEngine& engine, const protocol::UpgradeCloneContentRequest& request,
                        const Uuid& operationID, const ProgressReporter& progress, const CancellationCheck& isCancelled);

    TransactionResult<protocol::UpgradeCloneContentResponse> run();

private:
    EngineResult<void> checkClone();
    EngineResult<void> checkSource();
    StepResult<void> prepareCopy();
    EngineResult<void> configure();
    EngineResult<void> commit();
    TransactionFailure cleanUp(StepFailure cause);
    protocol::HelperFailure rollBack(protocol::HelperFailure cause);

    EngineResult<void> cancellationCheck() const;
    void report(protocol::HelperProgressStage stage, double fraction) const;

    const CloneEngine& engine_;
    const protocol::UpgradeCloneContentRequest& request_;
    const Uuid& operationID_;
    const ProgressReporter& progress_;
    const CancellationCheck& isCancelled_;

    InstalledClone clone_;
    Bytes manifestBytes_;
    SourceApplication source_;
    fs::FileIdentity sourceIdentity_;
    ReplacementBundle replacement_;
    std::optional<std::string> payloadName_;
};

}  // namespace velmar::helper
