/*
 * Answers each helper request with an error, so a test double derived from it needs to override
 * only the calls its test scripts. The request methods ignore their arguments and pass their
 * operation to one private template, which asks the virtual refusal for the error and wraps it as
 * a failed reply. Overriding refusal therefore changes every request left unscripted,
 * cancelOperation included. The class holds no state, so calls may come in any order.
 */
#pragma once

#include <string>

#include "app/helperclient/HelperClient.h"

namespace velmar::app::testing {

// A daemon client double that refuses every request; doubles override only what they script.
class RefusingHelperClient : public HelperClient {
public:
    // The token is not looked at, so a request that is already cancelled gets the same refusal as
    // a live one.
    HelperReply<HelperOperation::status> status(CancellationToken) override {
        return refuse<HelperOperation::status>();
    }
    // Written out by hand because its result is a plain HelperResult<void> and not the reply of a
    // HelperOperation. The name handed to refusal is a literal here, so a double that matches on
    // names must compare with exactly "cancelOperation".
    QCoro::Task<HelperResult<void>> cancelOperation(Uuid) override {
        auto refusing = refusal("cancelOperation");
        co_return unexpected(co_await std::move(refusing));
    }
    HelperReply<HelperOperation::preflightClone> preflightClone(HelperRequest<HelperOperation::preflightClone>,
                                                                CancellationToken) override {
        return refuse<HelperOperation::preflightClone>();
    }
    // The progress handler is dropped without a call: a caller sees the failed reply and no
    // progress before it. The same holds for restoring, editing and upgrading content below.
    HelperReply<HelperOperation::createClone> createClone(HelperRequest<HelperOperation::createClone>,
                                                          HelperProgressHandler, CancellationToken) override {
        return refuse<HelperOperation::createClone>();
    }
    HelperReply<HelperOperation::restoreClone> restoreClone(HelperRequest<HelperOperation::restoreClone>, Uuid,
                                                            HelperProgressHandler, CancellationToken) override {
        return refuse<HelperOperation::restoreClone>();
    }
    HelperReply<HelperOperation::editClone> editClone(HelperRequest<HelperOperation::editClone>, Uuid,
                                                      HelperProgressHandler, CancellationToken) override {
        return refuse<HelperOperation::editClone>();
    }
    HelperReply<HelperOperation::upgradeCloneContent> upgradeCloneContent(
        HelperRequest<HelperOperation::upgradeCloneContent>, Uuid, HelperProgressHandler, CancellationToken) override {
        return refuse<HelperOperation::upgradeCloneContent>();
    }
    HelperReply<HelperOperation::upgradeCloneLaunchProtection> upgradeCloneLaunchProtection(
        HelperRequest<HelperOperation::upgradeCloneLaunchProtection>, CancellationToken) override {
        return refuse<HelperOperation::upgradeCloneLaunchProtection>();
    }
    HelperReply<HelperOperation::launchClone> launchClone(HelperRequest<HelperOperation::launchClone>,
                                                          CancellationToken) override {
        return refuse<HelperOperation::launchClone>();
    }
    HelperReply<HelperOperation::terminateClone> terminateClone(HelperRequest<HelperOperation::terminateClone>,
                                                                CancellationToken) override {
        return refuse<HelperOperation::terminateClone>();
    }
    HelperReply<HelperOperation::inspectCloneDeletion> inspectCloneDeletion(
        HelperRequest<HelperOperation::inspectCloneDeletion>, CancellationToken) override {
        return refuse<HelperOperation::inspectCloneDeletion>();
    }
    HelperReply<HelperOperation::executeCloneDeletion> executeCloneDeletion(
        HelperRequest<HelperOperation::executeCloneDeletion>, CancellationToken) override {
        return refuse<HelperOperation::executeCloneDeletion>();
    }
    HelperReply<HelperOperation::deleteClone> deleteClone(HelperRequest<HelperOperation::deleteClone>,
                                                          CancellationToken) override {
        return refuse<HelperOperation::deleteClone>();
    }
    HelperReply<HelperOperation::inventory> inventory(HelperRequest<HelperOperation::inventory>,
                                                      CancellationToken) override {
        return refuse<HelperOperation::inventory>();
    }
    HelperReply<HelperOperation::inspectApplicationUninstall> inspectApplicationUninstall(
        HelperRequest<HelperOperation::inspectApplicationUninstall>, CancellationToken) override {
        return refuse<HelperOperation::inspectApplicationUninstall>();
    }
    HelperReply<HelperOperation::inspectUserSelectedApplicationUninstall> inspectUserSelectedApplicationUninstall(
        HelperRequest<HelperOperation::inspectUserSelectedApplicationUninstall>, Uuid, CancellationToken) override {
        return refuse<HelperOperation::inspectUserSelectedApplicationUninstall>();
    }
    HelperReply<HelperOperation::terminateApplicationForUninstall> terminateApplicationForUninstall(
        HelperRequest<HelperOperation::terminateApplicationForUninstall>, CancellationToken) override {
        return refuse<HelperOperation::terminateApplicationForUninstall>();
    }
    HelperReply<HelperOperation::executeApplicationUninstall> executeApplicationUninstall(
        HelperRequest<HelperOperation::executeApplicationUninstall>, Uuid, CancellationToken) override {
        return refuse<HelperOperation::executeApplicationUninstall>();
    }

protected:
    // For a scripted method that wants to fail at once: co_return refused() gives the standard
    // error without going through refusal, so a double that records there does not see it.
    static Unexpected<HelperClientError> refused() { return unexpected(HelperClientError(Error{"not scripted"})); }
    // What an unscripted request gets, by its operation's wire name; a double may record or
    // delay it.
    virtual QCoro::Task<HelperClientError> refusal(std::string) { co_return refused().error; }

private:
    // The operation picks both the reply type and the name, so each method above has to pass its
    // own. launchClone, for example, calls refusal with the wire name of
    // HelperOperation::launchClone and returns its error as that operation's reply.
    template <HelperOperation operation>
    HelperReply<operation> refuse() {
        // The name is passed by value, so refusal's coroutine owns its copy and an override can
        // still read it after waiting.
        auto refusing = refusal(std::string(protocol::wireName(operation)));
        // An override of refusal that waits holds the reply back here until it finishes. This
        // object is not touched after that point, but an override that uses its own members after
        // waiting needs the double to be still alive.
        co_return unexpected(co_await std::move(refusing));
    }
};

}  // namespace velmar::app::testing
