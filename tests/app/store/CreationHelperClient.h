#pragma once

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "tests/app/helperclient/HelperClientDouble.h"

// A daemon client for the creation tests: inventory, preflight, creation and deletion answer
// as each test scripts (by default, a daemon that makes every clone asked for) and every
// request is recorded; any other operation fails unless scripted too.
namespace velmar::app::testing {

class CreationHelperClient final : public HelperClientDouble {
public:
    using Reply = QCoro::Task<HelperResult<protocol::CreateCloneResponse>>;
    // Runs while the creation request is with the daemon: other work may happen meanwhile.
    using CreationScript =
        std::function<Reply(const protocol::CreateCloneRequest&, const HelperProgressHandler&, CancellationToken)>;

    // Where the daemon puts a clone.
    static std::string applicationPathOf(const protocol::CreateCloneRequest& request) {
        return "/home/user/Library/Application Support/Velmar/Clones/c" + request.shortID + "/Clone.app";
    }
    static protocol::CreateCloneResponse madeAsAsked(const protocol::CreateCloneRequest& request) {
        return {request.cloneID, request.shortID, "com.ostry.velma.clone." + request.shortID,
                applicationPathOf(request)};
    }

    std::function<HelperResult<protocol::InventoryResponse>()> inventoryReply = [] {
        return HelperResult<protocol::InventoryResponse>(protocol::InventoryResponse{});
    };
    std::function<HelperResult<protocol::PreflightCloneResponse>(const protocol::PreflightCloneRequest&)>
        preflightReply = [](const protocol::PreflightCloneRequest& request) {
            return HelperResult<protocol::PreflightCloneResponse>(
                protocol::PreflightCloneResponse{request.expectedBundleIdentifier, "Sample", "2.0", 1, false, false});
        };
    CreationScript creation = [](const protocol::CreateCloneRequest& request, const HelperProgressHandler&,
                                 CancellationToken) -> Reply { co_return madeAsAsked(request); };
    HelperResult<protocol::DeleteCloneResponse> deletionReply = protocol::DeleteCloneResponse{true, {}};

    int inventoryCalls = 0;
    std::vector<protocol::PreflightCloneRequest> preflights;
    std::vector<protocol::CreateCloneRequest> creations;
    std::vector<CancellationToken> creationCancellations;
    std::vector<protocol::DeleteCloneRequest> deletions;
    std::vector<Uuid> cancelledOperations;

    // Scripts the operations above. A store started before sees only what was scripted then.
    void answerOperations() {
        script<HelperOperation::inventory>([this](auto, auto) -> HelperReply<HelperOperation::inventory> {
            ++inventoryCalls;
            co_return inventoryReply();
        });
        script<HelperOperation::preflightClone>(
            [this](auto request, auto) -> HelperReply<HelperOperation::preflightClone> {
                preflights.push_back(request);
                co_return preflightReply(request);
            });
        script<HelperOperation::createClone>([this](auto request, HelperCallOptions options) {
            return createClone(std::move(request), std::move(options));
        });
        script<HelperOperation::deleteClone>([this](auto request, auto) -> HelperReply<HelperOperation::deleteClone> {
            deletions.push_back(request);
            co_return deletionReply;
        });
        script<HelperOperation::cancelOperation>(
            [this](auto request, auto) -> HelperReply<HelperOperation::cancelOperation> {
                cancelledOperations.push_back(request.operationID);
                co_return protocol::CancelOperationResponse{};
            });
    }

private:
    HelperReply<HelperOperation::createClone> createClone(HelperRequest<HelperOperation::createClone> request,
                                                          HelperCallOptions options) {
        creations.push_back(request);
        creationCancellations.push_back(options.cancellation);
        auto answering = creation(request, options.progress, options.cancellation);
        co_return co_await std::move(answering);
    }
};

}  // namespace velmar::app::testing
