#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/EmptyMessage.h"
#include "helper/protocol/Failures.h"
#include "helper/protocol/Operations.h"
#include "helper/protocol/StatusMessages.h"
#include "helper/protocol/UninstallMessages.h"

// Every wire operation, declared once: its request and response messages, the part of the
// protocol it belongs to (and so the lowest protocol version that accepts it), whether it
// reports progress and whether a cancel request reaches it while it runs. The daemon's
// dispatch and version gates, the status lists and the application's typed requests are made
// from these declarations.
namespace velmar::protocol {

using StatusRequest = EmptyMessage<struct StatusRequestTag>;
using UninstallHelperRequest = EmptyMessage<struct UninstallHelperRequestTag>;

// The parts of the protocol added after its first version: each came with a protocol version,
// and an older caller that asks for one of its operations is refused with its own message.
enum class ProtocolAddition {
    none,                  // in every version
    applicationUninstall,  // version 3
    cloneRestoration,      // version 4
};

constexpr std::int64_t introducingVersion(ProtocolAddition addition) {
    switch (addition) {
        case ProtocolAddition::applicationUninstall:
            return 3;
        case ProtocolAddition::cloneRestoration:
            return 4;
        case ProtocolAddition::none:
            break;
    }
    return 2;
}

// What a caller of an older protocol version is told when it asks for an operation of the
// addition.
std::string_view versionRefusalMessage(ProtocolAddition addition);

struct OperationTraits {
    ProtocolAddition addedBy = ProtocolAddition::none;
    bool reportsProgress = false;
    bool cancellable = false;

    constexpr std::int64_t minimumVersion() const { return introducingVersion(addedBy); }
};

// The failure an operation of these traits gets at a protocol version older than its own;
// none when the version has it. Both ends refuse with it.
std::optional<HelperFailure> refusalAtVersion(OperationTraits traits, std::int64_t protocolVersion);

template <class RequestMessage, class ResponseMessage, OperationTraits declaredTraits = OperationTraits{}>
struct Declared {
    using Request = RequestMessage;
    using Response = ResponseMessage;
    static constexpr OperationTraits traits = declaredTraits;
};

template <HelperOperation operation>
struct OperationDeclaration;

namespace declared {
inline constexpr OperationTraits progressAndCancel{.reportsProgress = true, .cancellable = true};
inline constexpr OperationTraits uninstallPlanning{.addedBy = ProtocolAddition::applicationUninstall,
                                                   .cancellable = true};
inline constexpr OperationTraits uninstall{.addedBy = ProtocolAddition::applicationUninstall};
// A caller that stops waiting asks the execution to stop between items.
inline constexpr OperationTraits uninstallExecution{.addedBy = ProtocolAddition::applicationUninstall,
                                                    .cancellable = true};
}  // namespace declared

// clang-format off
template <> struct OperationDeclaration<HelperOperation::status>
    : Declared<StatusRequest, HelperStatusResponse> {};
template <> struct OperationDeclaration<HelperOperation::preflightClone>
    : Declared<PreflightCloneRequest, PreflightCloneResponse> {};
template <> struct OperationDeclaration<HelperOperation::createClone>
    : Declared<CreateCloneRequest, CreateCloneResponse, declared::progressAndCancel> {};
template <> struct OperationDeclaration<HelperOperation::restoreClone>
    : Declared<RestoreCloneRequest, RestoreCloneResponse,
               OperationTraits{.addedBy = ProtocolAddition::cloneRestoration, .reportsProgress = true,
                               .cancellable = true}> {};
template <> struct OperationDeclaration<HelperOperation::editClone>
    : Declared<EditCloneRequest, EditCloneResponse, declared::progressAndCancel> {};
template <> struct OperationDeclaration<HelperOperation::upgradeCloneContent>
    : Declared<UpgradeCloneContentRequest, UpgradeCloneContentResponse, declared::progressAndCancel> {};
template <> struct OperationDeclaration<HelperOperation::upgradeCloneLaunchProtection>
    : Declared<UpgradeCloneLaunchProtectionRequest, UpgradeCloneLaunchProtectionResponse> {};
template <> struct OperationDeclaration<HelperOperation::launchClone>
    : Declared<LaunchCloneRequest, LaunchCloneResponse> {};
template <> struct OperationDeclaration<HelperOperation::terminateClone>
    : Declared<TerminateCloneRequest, TerminateCloneResponse> {};
template <> struct OperationDeclaration<HelperOperation::inspectCloneDeletion>
    : Declared<InspectCloneDeletionRequest, InspectCloneDeletionResponse> {};
template <> struct OperationDeclaration<HelperOperation::executeCloneDeletion>
    : Declared<ExecuteCloneDeletionRequest, ExecuteCloneDeletionResponse> {};
template <> struct OperationDeclaration<HelperOperation::deleteClone>
    : Declared<DeleteCloneRequest, DeleteCloneResponse> {};
template <> struct OperationDeclaration<HelperOperation::inventory>
    : Declared<InventoryRequest, InventoryResponse> {};
template <> struct OperationDeclaration<HelperOperation::cancelOperation>
    : Declared<CancelOperationRequest, CancelOperationResponse> {};
template <> struct OperationDeclaration<HelperOperation::uninstallHelper>
    : Declared<UninstallHelperRequest, UninstallHelperResponse> {};
template <> struct OperationDeclaration<HelperOperation::inspectApplicationUninstall>
    : Declared<InspectApplicationUninstallRequest, InspectApplicationUninstallResponse, declared::uninstallPlanning> {};
template <> struct OperationDeclaration<HelperOperation::inspectUserSelectedApplicationUninstall>
    : Declared<InspectApplicationUninstallRequest, InspectApplicationUninstallResponse, declared::uninstallPlanning> {};
template <> struct OperationDeclaration<HelperOperation::terminateApplicationForUninstall>
    : Declared<TerminateApplicationUninstallRequest, TerminateApplicationUninstallResponse, declared::uninstall> {};
template <> struct OperationDeclaration<HelperOperation::executeApplicationUninstall>
    : Declared<ExecuteApplicationUninstallRequest, ExecuteApplicationUninstallResponse, declared::uninstallExecution> {};
// clang-format on

template <HelperOperation operation>
using RequestOf = typename OperationDeclaration<operation>::Request;
template <HelperOperation operation>
using ResponseOf = typename OperationDeclaration<operation>::Response;

// The declared traits of an operation known only at run time.
OperationTraits traitsOf(HelperOperation operation);

}  // namespace velmar::protocol
