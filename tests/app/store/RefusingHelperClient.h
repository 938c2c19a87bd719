#pragma once

#include "app/helperclient/HelperClient.h"

namespace velmar::app::testing {

// A daemon client double that refuses every request; doubles override only what they script.
class RefusingHelperClient : public HelperClient {
public:
    HelperReply<HelperOperation::status> status(CancellationToken) override { co_return refused(); }
    QCoro::Task<HelperResult<void>> cancelOperation(Uuid) override { co_return refused(); }
    HelperReply<HelperOperation::preflightClone> preflightClone(HelperRequest<HelperOperation::preflightClone>,
                                                                CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::createClone> createClone(HelperRequest<HelperOperation::createClone>,
                                                          HelperProgressHandler, CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::restoreClone> restoreClone(HelperRequest<HelperOperation::restoreClone>, Uuid,
                                                            HelperProgressHandler, CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::editClone> editClone(HelperRequest<HelperOperation::editClone>, Uuid,
                                                      HelperProgressHandler, CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::upgradeCloneContent> upgradeCloneContent(
        HelperRequest<HelperOperation::upgradeCloneContent>, Uuid, HelperProgressHandler, CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::upgradeCloneLaunchProtection> upgradeCloneLaunchProtection(
        HelperRequest<HelperOperation::upgradeCloneLaunchProtection>, CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::launchClone> launchClone(HelperRequest<HelperOperation::launchClone>,
                                                          CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::terminateClone> terminateClone(HelperRequest<HelperOperation::terminateClone>,
                                                                CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::inspectCloneDeletion> inspectCloneDeletion(
        HelperRequest<HelperOperation::inspectCloneDeletion>, CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::executeCloneDeletion> executeCloneDeletion(
        HelperRequest<HelperOperation::executeCloneDeletion>, CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::deleteClone> deleteClone(HelperRequest<HelperOperation::deleteClone>,
                                                          CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::inventory> inventory(HelperRequest<HelperOperation::inventory>,
                                                      CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::inspectApplicationUninstall> inspectApplicationUninstall(
        HelperRequest<HelperOperation::inspectApplicationUninstall>, CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::inspectUserSelectedApplicationUninstall> inspectUserSelectedApplicationUninstall(
        HelperRequest<HelperOperation::inspectUserSelectedApplicationUninstall>, Uuid, CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::terminateApplicationForUninstall> terminateApplicationForUninstall(
        HelperRequest<HelperOperation::terminateApplicationForUninstall>, CancellationToken) override {
        co_return refused();
    }
    HelperReply<HelperOperation::executeApplicationUninstall> executeApplicationUninstall(
        HelperRequest<HelperOperation::executeApplicationUninstall>, Uuid, CancellationToken) override {
        co_return refused();
    }

protected:
    static Unexpected<HelperClientError> refused() { return unexpected(HelperClientError(Error{"not scripted"})); }
};

}  // namespace velmar::app::testing
