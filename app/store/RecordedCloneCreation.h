#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/helperclient/CancellationToken.h"
#include "app/model/ApplicationDescriptor.h"
#include "app/model/CloneDraft.h"
#include "app/model/CloneProfile.h"
#include "app/store/CloneCreationDiagnostics.h"
#include "app/store/CloneCreationError.h"
#include "helper/protocol/CloneMessages.h"

namespace velmar::app {

class HelperClient;
class CloneStore;

// An attempt that failed after its record was saved: the error, and whether the daemon may
// hold the clone after all.
struct CloneCreationAttemptFailure {
    CloneCreationError error;
    bool mayHoldClone = false;
};

// The daemon's part of one clone creation whose `creating` record is saved, step by step:
// the source found, the icon drawn, the preflight, the creation request, its answer checked,
// a custom picture stored, and the ready clone (with its entry) saved and published. The
// caller settles a failure. Lives in the frame of the store's performCloneCreation.
class RecordedCloneCreation {
public:
    using Failure = CloneCreationAttemptFailure;

    RecordedCloneCreation(CloneStore& store, CloneDraft draft, ApplicationDescriptor source, CloneProfile record,
                          std::shared_ptr<CloneCreationDiagnostics> diagnostics, CancellationToken cancellation);

    QCoro::Task<Expected<CloneProfile, Failure>> run();

private:
    Expected<void, Failure> resolveSource();
    Expected<void, Failure> drawIcon();
    QCoro::Task<Expected<void, Failure>> preflight();
    QCoro::Task<Expected<protocol::CreateCloneResponse, Failure>> requestCreation();
    Expected<void, Failure> checkAnswer(const protocol::CreateCloneResponse& created);
    Expected<void, Failure> storeCustomIcon();
    // Saves the ready clone and its entry; a failed save removes the clone again.
    QCoro::Task<Expected<void, Failure>> save();

    CloneStore& store_;
    const CloneDraft draft_;
    const ApplicationDescriptor source_;
    const CloneProfile record_;
    std::shared_ptr<CloneCreationDiagnostics> diagnostics_;
    CancellationToken cancellation_;
    std::shared_ptr<HelperClient> client_;
    std::string sourcePath_;
    std::optional<Bytes> iconData_;
    CloneProfile ready_;
};

}  // namespace velmar::app
