#pragma once

#include <functional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "tests/app/store/RefusingHelperClient.h"

// A daemon client for the creation tests: inventory, preflight, creation and deletion answer
// as each test scripts (by default, a daemon that makes every clone asked for) and every
// request is recorded; any other operation fails.
namespace velmar::app::testing {

class CreationHelperClient final : public RefusingHelperClient {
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

    HelperReply<HelperOperation::inventory> inventory(HelperRequest<HelperOperation::inventory>,
                                                      CancellationToken) override {
        ++inventoryCalls;
        co_return inventoryReply();
    }
    HelperReply<HelperOperation::preflightClone> preflightClone(HelperRequest<HelperOperation::preflightClone> request,
                                                                CancellationToken) override {
        preflights.push_back(request);
        co_return preflightReply(request);
    }
    HelperReply<HelperOperation::createClone> createClone(HelperRequest<HelperOperation::createClone> request,
                                                          HelperProgressHandler progress,
                                                          CancellationToken cancellation) override {
        creations.push_back(request);
        creationCancellations.push_back(cancellation);
        auto answering = creation(request, progress, cancellation);
        co_return co_await std::move(answering);
    }
    HelperReply<HelperOperation::deleteClone> deleteClone(HelperRequest<HelperOperation::deleteClone> request,
                                                          CancellationToken) override {
        deletions.push_back(request);
        co_return deletionReply;
    }
    QCoro::Task<HelperResult<void>> cancelOperation(Uuid operationID) override {
        cancelledOperations.push_back(operationID);
        co_return HelperResult<void>{};
    }
};

}  // namespace velmar::app::testing
