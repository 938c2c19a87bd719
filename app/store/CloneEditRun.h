#pragma once

#include <QPointer>
#include <memory>
#include <optional>
#include <string>

#include <qcoro/qcorotask.h>

#include "app/model/CloneDraft.h"
#include "app/model/CloneProfile.h"
#include "app/store/CloneOperationError.h"
#include "helper/protocol/CloneMessages.h"

namespace velmar::app {

class HelperClient;
class CloneStore;

// One edit of a ready clone's name and icon, step by step: the clone and its new name
// checked, the icon made (and a custom one staged), the record marked as being edited, the
// daemon's work, and its answer taken in (or the failure recovered from). Lives in the frame
// of the store's editClone.
class CloneEditRun {
public:
    CloneEditRun(CloneStore& store, Uuid cloneID, std::string displayName, CloneIconDraft iconDraft);

    QCoro::Task<CloneOperationResult<CloneProfile>> run();

private:
    Expected<void, CloneOperationError> checkEditable();
    Expected<void, CloneOperationError> makeIcon();
    Expected<void, CloneOperationError> stageCustomIcon();
    Expected<void, CloneOperationError> markEditing();
    QCoro::Task<HelperResult<protocol::EditCloneResponse>> requestEdit();
    // The failure when the answer does not settle the edit.
    std::optional<CloneOperationError> takeIn(const HelperResult<protocol::EditCloneResponse>& answer);

    CloneStore& store_;
    QPointer<CloneStore> alive_;
    const Uuid cloneID_;
    const std::string displayName_;
    const CloneIconDraft iconDraft_;
    const Uuid operationID_;
    std::shared_ptr<HelperClient> client_;
    std::optional<CloneProfile> preEdit_;
    std::string targetName_;
    Bytes iconData_;
    std::optional<std::string> stagedName_;
    std::optional<PendingCloneEdit> pending_;
    std::shared_ptr<void> awaited_;  // the operation is awaited until the run ends
};

}  // namespace velmar::app
