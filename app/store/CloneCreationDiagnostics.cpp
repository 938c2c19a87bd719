/*
 * Puts the errors and progress of a clone creation into the fixed words that analytics receives.
 * The creation keeps its current step in the shared diagnostics while progress handlers write the
 * daemon's last stage to the snapshot. When the creation fails, failureContext joins both with the
 * context gathered at the start. The type held by the error variant selects the detailed
 * diagnostic and, separately, the coarser reason.
 */
#include "app/store/CloneCreationDiagnostics.h"

#include "app/store/LaunchServices.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/WireJson.h"

namespace velmar::app {
namespace {

using protocol::FailureDiagnostic;

constexpr char appBoundary[] = "app-boundary";
constexpr char connectionStage[] = "connection";

// The switch has no default, so a compiler that checks enum switches can point out a new case
// without a code. The last return serves values outside the enum.
std::string connectionCode(HelperConnectionError error) {
    switch (error) {
    case HelperConnectionError::notInstalled: return "helper-missing";
    case HelperConnectionError::incompleteInstallation: return "incomplete-installation";
    case HelperConnectionError::gatekeeperMissing: return "gatekeeper-missing";
    case HelperConnectionError::resourceBundleMissing: return "resource-bundle-missing";
    case HelperConnectionError::invalidOwner: return "invalid-owner";
    case HelperConnectionError::invalidSignature: return "invalid-signature";
    case HelperConnectionError::connectionInterrupted: return "connection-interrupted";
    case HelperConnectionError::connectionInvalidated: return "connection-invalidated";
    }
    return "unknown";
}

// Connection errors and unreadable replies replace the caller's stage with "connection". An
// interruption met at "inventory" becomes connection-interrupted at stage connection. A daemon
// failure or plain error is passed on with the caller's stage.
FailureDiagnostic clientDiagnostic(const HelperClientError& error, const std::string& stage) {
    if (const auto* failure = std::get_if<protocol::HelperFailure>(&error))
        return FailureDiagnostic::fromError(*failure, stage, appBoundary);
    if (const auto* plain = std::get_if<Error>(&error)) return FailureDiagnostic::fromError(*plain, stage, appBoundary);
    if (const auto* connection = std::get_if<HelperConnectionError>(&error))
        return {connectionCode(*connection), connectionStage, appBoundary};
    // A reply that could not be read.
    return {"response-decode-failed", connectionStage, appBoundary};
}

}  // namespace

void DiagnosticProgressSnapshot::record(protocol::HelperProgressStage stage) {
    std::lock_guard guard(lock_);
    // Each call overwrites the last, so only the latest stage is kept.
    stored_ = std::string(protocol::wireName(stage));
}

// Returns a copy made under the lock, so the reader holds no reference to text another thread may
// replace. It is empty until the first progress arrives.
std::optional<std::string> DiagnosticProgressSnapshot::stored() const {
    std::lock_guard guard(lock_);
    return stored_;
}

std::shared_ptr<CloneCreationDiagnostics> CloneCreationDiagnostics::start(std::optional<std::int64_t> requiredHelperBuild) {
    auto diagnostics = std::make_shared<CloneCreationDiagnostics>();
    diagnostics->context.attemptID = Uuid::random();
    diagnostics->context.requiredHelperBuild = requiredHelperBuild;
    return diagnostics;
}

AnalyticsDiagnosticContext CloneCreationDiagnostics::failureContext(const CloneCreationError& error) const {
    auto built = analyticsFailureDiagnostic(error, stage);
    // A request that failed without a daemon diagnostic does not know where the daemon was.
    const auto* failure = helperFailureOf(error);
    // The stage is dropped only if it is still the bare "helper-request". A connection error
    // already carries "connection" and keeps it, and so does a failure that comes with the
    // daemon's own diagnostic.
    if (stage == "helper-request" && !(failure && failure->diagnostic) && built.stage == "helper-request") {
        built.stage.reset();
        built.stageSource.reset();
    }
    // The failure in the context is replaced below, so the source version it carried is saved into
    // the new one first.
    if (context.failure && context.failure->sourceVersion) built.sourceVersion = context.failure->sourceVersion;
    // The additions go into a copy; the shared context stays as it was.
    auto completed = context;
    completed.failure = std::move(built);
    completed.lastObservedStage = progress->stored();
    return completed;
}

// An unsuitable source, an unavailable one and a missing agreement have no code of their own and
// end as "unknown".
FailureDiagnostic analyticsFailureDiagnostic(const CloneCreationError& error, const std::string& stage) {
    if (const auto* client = std::get_if<HelperClientError>(&error)) return clientDiagnostic(*client, stage);
    if (std::holds_alternative<StorePersistenceError>(error)) return {"persistence-failed", stage, appBoundary};
    if (std::holds_alternative<CloneDraftError>(error)) return {"invalid-input", stage, appBoundary};
    return {"unknown", stage, appBoundary};
}

AnalyticsFailureReason creationFailureReason(const CloneCreationError& error) {
    using Reason = AnalyticsFailureReason;
    if (const auto* draft = std::get_if<CloneDraftError>(&error))
        return *draft == CloneDraftError::sourceApplicationNotFound ? Reason::applicationMissing : Reason::invalidInput;
    if (std::holds_alternative<StorePersistenceError>(error)) return Reason::persistenceFailed;
    if (std::holds_alternative<ApplicationCloneCompatibilityError>(error)) return Reason::preflightFailed;
    const auto* client = std::get_if<HelperClientError>(&error);
    auto reason = client ? analyticsFailureReason(*client) : Reason::unknown;
    // Unknown is never returned. An agreement error, for example, has no client error, starts as
    // unknown and leaves as processingFailed.
    return reason == Reason::unknown ? Reason::processingFailed : reason;
}

}  // namespace velmar::app
