#include "helper/service/HelperRequestHandler.h"

#include <exception>
#include <string>
#include <type_traits>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/LimitedJson.h"

namespace velmar::helper {

using namespace protocol;

namespace {

constexpr char uninstallNeedsVersion3Message[] = "当前协议版本不支持应用卸载。";
constexpr char restorationNeedsVersion4Message[] = "当前协议版本不支持分身恢复。";
constexpr char quarantinedDuringDeletionRiskMessage[] = "无法确认外部命令已经终止；为避免并发删除，已隔离 staging。";
constexpr char quarantinedDuringRestorationMessage[] = "无法确认外部命令已经终止；为避免并发恢复，已隔离 staging。";

HelperFailure protocolIncompatible(const char* message) {
    return {HelperErrorCode::protocolIncompatible, message, std::nullopt, std::nullopt};
}

// The version gate of an operation: the failure for a request below its minimum version.
std::optional<HelperFailure> versionGate(HelperOperation operation, std::int64_t version) {
    switch (operation) {
        case HelperOperation::inspectApplicationUninstall:
        case HelperOperation::inspectUserSelectedApplicationUninstall:
        case HelperOperation::terminateApplicationForUninstall:
        case HelperOperation::executeApplicationUninstall:
            if (version < 3) return protocolIncompatible(uninstallNeedsVersion3Message);
            return std::nullopt;
        case HelperOperation::restoreClone:
            if (version < 4) return protocolIncompatible(restorationNeedsVersion4Message);
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

template <class T, class E>
OperationResult<T> lift(Expected<T, E> result) {
    if (!result) return unexpected(OperationError(std::move(result).error()));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(result).value();
    }
}

template <class Message>
OperationResult<Message> decodePayload(const HelperRequestEnvelope& request) {
    return lift(decodeLimitedJSON<Message>(request.payload));
}

template <class Message>
OperationResult<Bytes> encodeResponse(const Message& message) {
    auto encoded = encodeLimitedJSON(message);
    if (!encoded) {
        return unexpected(std::visit([](auto&& error) { return OperationError(error); }, std::move(encoded).error()));
    }
    return std::move(encoded).value();
}

// Runs `work` on the decoded payload and encodes its response with `respond`; every
// failure on the way passes on.
template <class Request, class Work, class Respond>
OperationResult<Bytes> decodeThen(const HelperRequestEnvelope& request, Work work, Respond respond) {
    auto decoded = decodePayload<Request>(request);
    if (!decoded) return unexpected(std::move(decoded).error());
    auto result = work(*decoded);
    if (!result) return unexpected(std::move(result).error());
    if constexpr (std::is_void_v<std::remove_reference_t<decltype(result.value())>>) {
        return encodeResponse(respond());
    } else {
        return encodeResponse(respond(std::move(result).value()));
    }
}

template <class Request, class Work>
OperationResult<Bytes> decodeThenEncode(const HelperRequestEnvelope& request, Work work) {
    return decodeThen<Request>(request, work, [](auto&& response) { return std::forward<decltype(response)>(response); });
}

// An exception that escapes an engine is one more unexpected error: it becomes the internal
// failure like any other, and a registered operation is still finished.
template <class Work>
OperationResult<Bytes> guarded(const Work& work) {
    try {
        return work();
    } catch (const std::exception& exception) {
        return unexpected(OperationError(Error{exception.what()}));
    }
}

}  // namespace

HelperRequestHandler::HelperRequestHandler(Collaborators collaborators) : with_(std::move(collaborators)) {}

HelperFailure HelperRequestHandler::failureOf(const OperationError& error) {
    struct Mapping {
        HelperFailure operator()(const HelperProtocolError& e) const { return HelperFailure::fromProtocolError(e); }
        HelperFailure operator()(const HelperFailure& e) const { return e; }
        HelperFailure operator()(const StagingQuarantine& e) const {
            return internal("staging quarantined, pid=" + std::to_string(e.processIdentifier));
        }
        HelperFailure operator()(const Error& e) const { return internal(e.message); }
        static HelperFailure internal(std::string detail) {
            return {HelperErrorCode::internalFailure, internalFailureMessage, std::move(detail), std::nullopt};
        }
    };
    return std::visit(Mapping{}, error);
}

HelperResponseEnvelope HelperRequestHandler::handle(const HelperRequestEnvelope& request,
                                                    const ProgressCallback& progress) const {
    if (auto valid = request.validate(); !valid) return HelperResponseEnvelope::failed(request, failureOf(valid.error()));
    if (auto refused = versionGate(request.operation, request.protocolVersion))
        return HelperResponseEnvelope::failed(request, *refused);

    OperationContext context{
        request.operationID,
        [&progress, id = request.operationID](HelperProgressStage stage, double fraction) {
            if (progress) progress(HelperProgressUpdate{id, stage, fraction});
        },
        [registry = with_.cancellationRegistry, id = request.operationID] { return registry->isCancelled(id); },
    };
    auto response = guarded([&] { return perform(request, context); });
    if (!response) return HelperResponseEnvelope::failed(request, failureOf(response.error()));
    return HelperResponseEnvelope::success(request, std::move(response).value());
}

OperationResult<Bytes> HelperRequestHandler::perform(const HelperRequestEnvelope& request,
                                                     const OperationContext& context) const {
    auto& engine = *with_.engine;
    auto& deletion = *with_.cloneDeletionEngine;
    auto& uninstall = *with_.applicationUninstallEngine;
    const Uuid& id = context.operationID;

    switch (request.operation) {
        case HelperOperation::status:
            return status(request);
        case HelperOperation::preflightClone:
            return decodeThenEncode<PreflightCloneRequest>(request, [&](const PreflightCloneRequest& r) {
                return engine.preflightClone(r.sourcePath, r.expectedBundleIdentifier);
            });
        case HelperOperation::createClone:
            return registered(context, quarantinedDuringDeletionRiskMessage, [&] {
                return decodeThenEncode<CreateCloneRequest>(request, [&](const CreateCloneRequest& r) {
                    return engine.createClone(r, id, std::nullopt, context.progress, context.isCancelled);
                });
            });
        case HelperOperation::restoreClone:
            return registered(context, quarantinedDuringRestorationMessage, [&] {
                return decodeThenEncode<RestoreCloneRequest>(request, [&](const RestoreCloneRequest& r) {
                    return engine.restoreClone(r, id, context.progress, context.isCancelled);
                });
            });
        case HelperOperation::editClone:
            return registered(context, nullptr, [&] {
                return decodeThenEncode<EditCloneRequest>(request, [&](const EditCloneRequest& r) {
                    return engine.editClone(r, id, context.progress, context.isCancelled);
                });
            });
        case HelperOperation::upgradeCloneContent:
            return registered(context, quarantinedDuringDeletionRiskMessage, [&] {
                return decodeThenEncode<UpgradeCloneContentRequest>(request, [&](const UpgradeCloneContentRequest& r) {
                    return engine.upgradeCloneContent(r, id, context.progress, context.isCancelled);
                });
            });
        case HelperOperation::upgradeCloneLaunchProtection:
            return decodeThenEncode<UpgradeCloneLaunchProtectionRequest>(
                request,
                [&](const UpgradeCloneLaunchProtectionRequest& r) { return engine.upgradeCloneLaunchProtection(r, id); });
        case HelperOperation::launchClone:
            return decodeThenEncode<LaunchCloneRequest>(
                request, [&](const LaunchCloneRequest& r) { return engine.launchClone(r); });
        case HelperOperation::terminateClone:
            return decodeThen<TerminateCloneRequest>(
                request, [&](const TerminateCloneRequest& r) { return engine.terminateClone(r); },
                [] { return TerminateCloneResponse{}; });
        case HelperOperation::inspectCloneDeletion:
            return decodeThenEncode<InspectCloneDeletionRequest>(
                request, [&](const InspectCloneDeletionRequest& r) { return deletion.inspect(r); });
        case HelperOperation::executeCloneDeletion:
            return decodeThen<ExecuteCloneDeletionRequest>(
                request, [&](const ExecuteCloneDeletionRequest& r) { return deletion.execute(r); },
                [](std::vector<CloneDeletionItemResult> results) {
                    return ExecuteCloneDeletionResponse{std::move(results)};
                });
        case HelperOperation::deleteClone:
            return decodeThen<DeleteCloneRequest>(
                request, [&](const DeleteCloneRequest& r) { return engine.deleteClone(r); },
                [](DeleteCloneResult removed) {
                    return DeleteCloneResponse{removed.removedApplication, std::move(removed.removedDataPaths)};
                });
        case HelperOperation::inventory:
            return inventory(request);
        case HelperOperation::cancelOperation:
            return cancelOperation(request);
        case HelperOperation::uninstallHelper:
            return uninstallHelper();
        case HelperOperation::inspectApplicationUninstall:
        case HelperOperation::inspectUserSelectedApplicationUninstall: {
            // Registered only once the request has been read.
            auto decoded = decodePayload<InspectApplicationUninstallRequest>(request);
            if (!decoded) return unexpected(std::move(decoded).error());
            bool userSelected = request.operation == HelperOperation::inspectUserSelectedApplicationUninstall;
            return registered(context, nullptr, [&]() -> OperationResult<Bytes> {
                auto inspected = uninstall.inspect(decoded->applicationPath, decoded->expectedBundleIdentifier,
                                                   userSelected, context.isCancelled);
                if (!inspected) return unexpected(std::move(inspected).error());
                return encodeResponse(*inspected);
            });
        }
        case HelperOperation::terminateApplicationForUninstall:
            return decodeThen<TerminateApplicationUninstallRequest>(
                request,
                [&](const TerminateApplicationUninstallRequest& r) { return uninstall.terminateApplication(r); },
                [] { return TerminateApplicationUninstallResponse{}; });
        case HelperOperation::executeApplicationUninstall:
            return decodeThen<ExecuteApplicationUninstallRequest>(
                request, [&](const ExecuteApplicationUninstallRequest& r) { return uninstall.execute(r); },
                [](std::vector<ApplicationUninstallItemResult> results) {
                    return ExecuteApplicationUninstallResponse{std::move(results)};
                });
    }
    return unexpected(OperationError(Error{"unknown operation"}));
}

OperationResult<Bytes> HelperRequestHandler::registered(const OperationContext& context,
                                                        const char* quarantineMessage,
                                                        const std::function<OperationResult<Bytes>()>& work) const {
    auto& registry = *with_.cancellationRegistry;
    registry.registerOperation(context.operationID);
    auto result = guarded(work);
    if (!result && quarantineMessage) {
        if (auto* quarantined = std::get_if<StagingQuarantine>(&result.error())) {
            registry.quarantine(context.operationID, quarantined->processIdentifier);
            // A diagnostic without a code is a quarantine that carries none.
            std::optional<FailureDiagnostic> diagnostic;
            if (!quarantined->diagnostic.code.empty()) diagnostic = quarantined->diagnostic;
            result = unexpected(OperationError(HelperFailure{HelperErrorCode::rollbackFailed, quarantineMessage,
                                                             "pid=" + std::to_string(quarantined->processIdentifier),
                                                             std::move(diagnostic)}));
        }
    }
    registry.finish(context.operationID);
    return result;
}

OperationResult<Bytes> HelperRequestHandler::status(const HelperRequestEnvelope& request) const {
    auto response =
        assembleStatusResponse(request.protocolVersion, with_.verifyComponentInstallation, with_.buildNumber);
    if (!response) return unexpected(OperationError(std::move(response).error()));
    return encodeResponse(*response);
}

OperationResult<Bytes> HelperRequestHandler::cancelOperation(const HelperRequestEnvelope& request) const {
    auto decoded = decodePayload<CancelOperationRequest>(request);
    if (!decoded) return unexpected(std::move(decoded).error());
    if (auto consistent = checkCancelRequest(request, *decoded); !consistent)
        return unexpected(OperationError(consistent.error()));
    with_.cancellationRegistry->cancel(request.operationID);
    return encodeResponse(CancelOperationResponse{});
}

OperationResult<Bytes> HelperRequestHandler::inventory(const HelperRequestEnvelope& request) const {
    // Read only to check it: the known clones do not change the answer.
    auto decoded = decodePayload<InventoryRequest>(request);
    if (!decoded) return unexpected(std::move(decoded).error());
    auto listed = with_.engine->performInventory(with_.cancellationRegistry->activeOperationIDs());
    if (!listed) return unexpected(std::move(listed).error());
    return encodeResponse(InventoryResponse{std::move(listed->clones), std::move(listed->incompleteOperationIDs)});
}

OperationResult<Bytes> HelperRequestHandler::uninstallHelper() const {
    auto removed = with_.uninstaller.uninstall();
    if (!removed) return unexpected(OperationError(std::move(removed).error()));
    return encodeResponse(UninstallHelperResponse{removed->removedLaunchDaemon, removed->removedExecutable});
}

}  // namespace velmar::helper
