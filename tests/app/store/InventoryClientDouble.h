#pragma once

#include <qcoro/qcorotimer.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/helperclient/HelperClient.h"
#include "tests/app/helperclient/HelperClientDouble.h"

namespace velmar::app::testing {

// A daemon client for the inventory that follows a validation: status and inventory answer
// what is set, launch-protection upgrades answer by clone, and every reply suspends once
// so that other work can run meanwhile. Requests it has no answer for fail.
class InventoryClientDouble final : public HelperClientDouble {
public:
    HelperResult<protocol::HelperStatusResponse> statusReply =
        protocol::HelperStatusResponse{"1.0.0", 11, 4, protocol::HelperServiceState::ready, {}, {}};
    // Answered in turn; the last one again once the others are used.
    std::deque<HelperResult<protocol::InventoryResponse>> inventoryReplies{protocol::InventoryResponse{}};
    std::map<Uuid, HelperResult<protocol::UpgradeCloneLaunchProtectionResponse>> upgradeReplies;
    std::vector<std::string> requests;  // operation names, in order
    std::vector<protocol::UpgradeCloneLaunchProtectionRequest> upgradeRequests;

    // The reply of a daemon that upgraded the clone of `manifest`.
    static protocol::UpgradeCloneLaunchProtectionResponse upgraded(const protocol::HelperCloneManifest& manifest) {
        return {manifest.cloneID, manifest.shortID, manifest.cloneBundleIdentifier, manifest.applicationPath, 9};
    }
    static HelperClientError failure(protocol::HelperErrorCode code, std::string message = "refused") {
        return HelperClientError(protocol::HelperFailure{code, std::move(message), {}, {}});
    }

    // Scripts the operations above. A store started before sees only what was scripted then.
    void answerOperations() {
        script<HelperOperation::status>([this](auto, auto) { return status(); });
        script<HelperOperation::inventory>([this](auto, auto) { return inventory(); });
        script<HelperOperation::upgradeCloneLaunchProtection>(
            [this](auto request, auto) { return upgradeCloneLaunchProtection(std::move(request)); });
    }

protected:
    // Unscripted requests are recorded and suspend too, then fail.
    QCoro::Task<HelperClientError> refusal(HelperOperation operation) override {
        auto pausing = pause(std::string(protocol::wireName(operation)));
        co_await std::move(pausing);
        co_return failure(protocol::HelperErrorCode::internalFailure, "no answer set");
    }

private:
    HelperReply<HelperOperation::status> status() {
        auto pausing = pause("status");
        co_await std::move(pausing);
        // Copied: the task moves from what it is given.
        co_return HelperResult<protocol::HelperStatusResponse>(statusReply);
    }
    HelperReply<HelperOperation::inventory> inventory() {
        auto pausing = pause("inventory");
        co_await std::move(pausing);
        auto reply = inventoryReplies.front();
        if (inventoryReplies.size() > 1) inventoryReplies.pop_front();
        co_return reply;
    }
    HelperReply<HelperOperation::upgradeCloneLaunchProtection> upgradeCloneLaunchProtection(
        HelperRequest<HelperOperation::upgradeCloneLaunchProtection> request) {
        auto pausing = pause("upgradeCloneLaunchProtection");
        co_await std::move(pausing);
        upgradeRequests.push_back(request);
        auto reply = upgradeReplies.find(request.cloneID);
        if (reply == upgradeReplies.end()) co_return unanswered<protocol::UpgradeCloneLaunchProtectionResponse>();
        co_return HelperResult<protocol::UpgradeCloneLaunchProtectionResponse>(reply->second);
    }

    QCoro::Task<> pause(std::string operation) {
        requests.push_back(std::move(operation));
        auto sleeping = QCoro::sleepFor(std::chrono::milliseconds(1));
        co_await std::move(sleeping);
    }
    template <class T>
    static HelperResult<T> unanswered() {
        return unexpected(failure(protocol::HelperErrorCode::internalFailure, "no answer set"));
    }
};

}  // namespace velmar::app::testing
