#pragma once

#include <qcoro/qcorotask.h>

#include "app/helperclient/HelperTransport.h"
#include "helper/protocol/OperationDeclarations.h"
#include "platform/values/Uuid.h"

namespace velmar::app {

using HelperOperation = protocol::HelperOperation;

template <HelperOperation operation>
using HelperRequest = protocol::RequestOf<operation>;
template <HelperOperation operation>
using HelperReply = QCoro::Task<HelperResult<protocol::ResponseOf<operation>>>;

// The application's side of every daemon operation it sends (all but the daemon's
// self-removal). Each runs on the main thread and gives the decoded reply message or the
// error that ended it. Operations that take an operation identifier use the caller's, so the
// caller can cancel them by it; the others get a new one. Cancelling `cancellation` asks the
// daemon to stop the operation, and the call still ends with whatever the daemon answers.
class HelperClient {
public:
    virtual ~HelperClient() = default;

    // The daemon's status, at the newest protocol version it accepts; later requests use
    // that version.
    virtual HelperReply<HelperOperation::status> status(CancellationToken cancellation = {}) = 0;
    // Asks the daemon to stop the running operation with this identifier.
    virtual QCoro::Task<HelperResult<void>> cancelOperation(Uuid operationID) = 0;

    virtual HelperReply<HelperOperation::preflightClone> preflightClone(
        HelperRequest<HelperOperation::preflightClone> request, CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::createClone> createClone(
        HelperRequest<HelperOperation::createClone> request, HelperProgressHandler progress,
        CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::restoreClone> restoreClone(
        HelperRequest<HelperOperation::restoreClone> request, Uuid operationID, HelperProgressHandler progress,
        CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::editClone> editClone(HelperRequest<HelperOperation::editClone> request,
                                                              Uuid operationID, HelperProgressHandler progress,
                                                              CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::upgradeCloneContent> upgradeCloneContent(
        HelperRequest<HelperOperation::upgradeCloneContent> request, Uuid operationID,
        HelperProgressHandler progress, CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::upgradeCloneLaunchProtection> upgradeCloneLaunchProtection(
        HelperRequest<HelperOperation::upgradeCloneLaunchProtection> request, CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::launchClone> launchClone(HelperRequest<HelperOperation::launchClone> request,
                                                                  CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::terminateClone> terminateClone(
        HelperRequest<HelperOperation::terminateClone> request, CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::inspectCloneDeletion> inspectCloneDeletion(
        HelperRequest<HelperOperation::inspectCloneDeletion> request, CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::executeCloneDeletion> executeCloneDeletion(
        HelperRequest<HelperOperation::executeCloneDeletion> request, CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::deleteClone> deleteClone(HelperRequest<HelperOperation::deleteClone> request,
                                                                  CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::inventory> inventory(HelperRequest<HelperOperation::inventory> request,
                                                              CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::inspectApplicationUninstall> inspectApplicationUninstall(
        HelperRequest<HelperOperation::inspectApplicationUninstall> request, CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::inspectUserSelectedApplicationUninstall>
    inspectUserSelectedApplicationUninstall(
        HelperRequest<HelperOperation::inspectUserSelectedApplicationUninstall> request, Uuid operationID,
        CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::terminateApplicationForUninstall> terminateApplicationForUninstall(
        HelperRequest<HelperOperation::terminateApplicationForUninstall> request,
        CancellationToken cancellation = {}) = 0;
    virtual HelperReply<HelperOperation::executeApplicationUninstall> executeApplicationUninstall(
        HelperRequest<HelperOperation::executeApplicationUninstall> request, Uuid operationID,
        CancellationToken cancellation = {}) = 0;
};

}  // namespace velmar::app
