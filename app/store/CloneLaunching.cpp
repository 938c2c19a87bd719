// Starting clones through the daemon: the local checks, the request, the check of the reply
// against the clone, and the states and events around it.
#include <QPointer>
#include <algorithm>

#include "app/model/ApplicationRegistry.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/LaunchConfiguration.h"

namespace velmar::app {
namespace {

using protocol::HelperErrorCode;
using protocol::HelperFailure;

// Limits handed to sanitizedText: this one for application names, the next for bundle identifiers.
constexpr std::size_t analyticsNameLimit = 80;
constexpr std::size_t analyticsIdentifierLimit = 255;

// Works on the text alone, without asking the disk or following symbolic links:
// /Apps/./Old/../A.app becomes /Apps/A.app.
std::filesystem::path standardized(const std::string& path) { return std::filesystem::path(path).lexically_normal(); }

// The clone's program handed its start to the original's running instance and ended.
bool openedInRunningOriginal(const HelperClientError* error) {
    // A null error, or one that is not a daemon failure, gives false, so a pointer from get_if can
    // be passed as it is.
    const auto* failure = error ? std::get_if<HelperFailure>(error) : nullptr;
    return failure && failure->code == HelperErrorCode::launchFailed && failure->diagnostic &&
           failure->diagnostic->code == protocol::openedInRunningOriginalCode;
}

}  // namespace

// Sorts an error by its kind: first a connection error, then a failure reported by the daemon;
// whatever is neither becomes unknown. Several codes share one reason, so the event tells less
// than the error: invalidOwner and invalidSignature both arrive as signatureInvalid.
AnalyticsFailureReason analyticsFailureReason(const HelperClientError& error) {
    using Reason = AnalyticsFailureReason;
    if (const auto* connection = std::get_if<HelperConnectionError>(&error)) {
        switch (*connection) {
        case HelperConnectionError::notInstalled: return Reason::helperMissing;
        case HelperConnectionError::incompleteInstallation: return Reason::verificationFailed;
        case HelperConnectionError::gatekeeperMissing: return Reason::gatekeeperMissing;
        case HelperConnectionError::resourceBundleMissing: return Reason::resourceBundleMissing;
        case HelperConnectionError::invalidOwner:
        case HelperConnectionError::invalidSignature: return Reason::signatureInvalid;
        case HelperConnectionError::connectionInterrupted:
        case HelperConnectionError::connectionInvalidated: return Reason::helperUnavailable;
        }
    }
    const auto* failure = std::get_if<HelperFailure>(&error);
    if (!failure) return Reason::unknown;
    switch (failure->code) {
    case HelperErrorCode::protocolIncompatible: return Reason::protocolIncompatible;
    case HelperErrorCode::unauthenticatedClient:
    case HelperErrorCode::invalidSignature: return Reason::signatureInvalid;
    case HelperErrorCode::helperVersionIncompatible: return Reason::capabilityMissing;
    case HelperErrorCode::sourceUnavailable: return Reason::applicationMissing;
    case HelperErrorCode::signingFailed:
    case HelperErrorCode::rollbackFailed:
    case HelperErrorCode::internalFailure: return Reason::processingFailed;
    case HelperErrorCode::verificationFailed: return Reason::verificationFailed;
    case HelperErrorCode::launchFailed:
    case HelperErrorCode::launchAuthorizationFailed: return Reason::launchFailed;
    case HelperErrorCode::cancelled: return Reason::authorizationCancelled;
    // Codes without a case of their own, including ones added later, count as a failed preflight.
    default: return Reason::preflightFailed;
    }
}

// Narrows the result for launch events: an error that is not the client's, and one the overload
// above calls unknown, both become launchFailed, so unknown is not returned from here.
AnalyticsFailureReason analyticsFailureReason(const CloneLaunchError& error) {
    const auto* helperError = std::get_if<HelperClientError>(&error);
    if (!helperError) return AnalyticsFailureReason::launchFailed;
    auto reason = analyticsFailureReason(*helperError);
    return reason == AnalyticsFailureReason::unknown ? AnalyticsFailureReason::launchFailed : reason;
}

// Tracks the request, runs the launch and clears the toast after a success. After a failure, the
// toast that runCloneLaunch may have set stays.
QCoro::Task<bool> CloneStore::launchClone(Uuid cloneID, AnalyticsSource source) {
    auto clone = std::ranges::find(clones_, cloneID, &CloneProfile::id);
    // An identifier without a record still has its request tracked, only without application
    // properties; runCloneLaunch then refuses it.
    auto sourceApplication =
        clone != clones_.end() ? std::optional(cloneAnalyticsProperties(*clone)) : std::nullopt;
    services_.analyticsClient->track(
        AnalyticsCloneLaunchRequested{AnalyticsCloneType::application, source, sourceApplication});
    // The store can be destroyed while the launch is awaited, so it is touched afterwards only if
    // this pointer still holds. The result is a local and can be returned either way.
    QPointer<CloneStore> alive(this);
    auto running = runCloneLaunch(cloneID, sourceApplication);
    bool launched = co_await std::move(running);
    if (alive && launched) setToast(std::nullopt);
    co_return launched;
}

// The same launch for a workspace entry, whose reference may be absent or name a clone that is
// gone. Unlike launchClone, it does not clear the toast after a success.
QCoro::Task<bool> CloneStore::launchCloneEntry(WorkspaceEntry entry, AnalyticsSource source) {
    std::optional<AnalyticsSourceApplication> sourceApplication;
    if (entry.referenceID)
        if (auto clone = std::ranges::find(clones_, *entry.referenceID, &CloneProfile::id); clone != clones_.end())
            sourceApplication = cloneAnalyticsProperties(*clone);
    services_.analyticsClient->track(
        AnalyticsCloneLaunchRequested{AnalyticsCloneType::application, source, sourceApplication});
    // The failure event is sent here because runCloneLaunch, which sends it for other refusals, is
    // not reached.
    if (!entry.referenceID) {
        services_.analyticsClient->track(AnalyticsCloneLaunchFailed{
            AnalyticsCloneType::application, AnalyticsFailureReason::invalidInput, sourceApplication});
        co_return false;
    }
    auto running = runCloneLaunch(*entry.referenceID, std::move(sourceApplication));
    co_return co_await std::move(running);
}

// Carries one launch from the local check to its final states. A clone that is not ready or has no
// path ends with an event and false, before a state is set or a message shown. Otherwise the
// launching states are set before the request, and either outcome replaces them unless the store
// is gone by then.
QCoro::Task<bool> CloneStore::runCloneLaunch(Uuid cloneID, std::optional<AnalyticsSourceApplication> sourceApplication) {
    auto found = std::ranges::find(clones_, cloneID, &CloneProfile::id);
    if (found == clones_.end() || found->installationState != CloneInstallationState::ready || !found->applicationPath) {
        services_.analyticsClient->track(AnalyticsCloneLaunchFailed{
            AnalyticsCloneType::application, AnalyticsFailureReason::invalidInput, sourceApplication});
        co_return false;
    }
    auto clone = *found;  // the list is replaced as the states change
    auto source = std::ranges::find(registeredApplications(), clone.sourceApplicationID, &ApplicationDescriptor::id);
    // Needed for the message about the running original. The registry's name goes first; the one
    // kept in the record serves when the source is no longer registered.
    const auto originalName = source != registeredApplications().end() ? source->name : clone.sourceApplicationName;
    // Copied now because the clone is moved into the request below.
    const auto cloneName = clone.name;
    setCloneLaunchState(LaunchState::launching, cloneID);
    setCloneStatus(CloneStatus::launching, cloneID);
    QPointer<CloneStore> alive(this);
    auto requesting = requestCloneLaunch(std::move(clone));
    auto launched = co_await std::move(requesting);
    // With the store gone there are no states to set, and no event or toast follows, even if the
    // launch succeeded.
    if (!alive) co_return false;
    if (launched) {
        setCloneLaunchState(LaunchState::running, cloneID);
        setCloneStatus(CloneStatus::running, cloneID);
        recordFirstCloneLaunch(sourceApplication);
        // Its start may have returned the user's files from an old home of its own. Not awaited:
        // the launch has ended.
        tellEntriesReturnedAtStart(cloneID);
        co_return true;
    }
    const auto& error = launched.error();
    const auto* helperError = std::get_if<HelperClientError>(&error);
    // Below, applyHelperError stands to the left of the || because it must run for each client
    // error; with the operands swapped, a prompt already showing would skip it.
    auto& readiness = siblings_.helperReadiness();
    // The user hears why the clone did not open (the program's own start included), unless
    // a prompt about the daemon speaks for it (one that is not running says how to start it).
    const bool prompted = (helperError && readiness.applyHelperError(*helperError, true)) ||
                          readiness.isShowingInstallationPrompt();
    // This message is shown even beside a prompt, since it alone says that the original took over
    // the start. The other texts give way to a prompt.
    if (openedInRunningOriginal(helperError))
        setToast(Toast::failure(localizedText("store.launch.opened_in_running_original"_key, {cloneName, originalName})));
    else if (!prompted)
        setToast(Toast::failure(helperError ? readiness.messageForHelperError(*helperError)
                                            : localizedText("helper.error.launch_failed"_key)));
    // Takes back the launching states set before the request.
    setCloneLaunchState(LaunchState::notRunning, cloneID);
    setCloneStatus(CloneStatus::notRunning, cloneID);
    services_.analyticsClient->track(
        AnalyticsCloneLaunchFailed{AnalyticsCloneType::application, analyticsFailureReason(error), sourceApplication});
    const auto* failure = helperError ? std::get_if<HelperFailure>(helperError) : nullptr;
    // A missing source outlasts this attempt: the installation state changes too, so the next
    // launch is refused by the check at the top.
    if (failure && failure->code == HelperErrorCode::sourceUnavailable) markCloneSourceUnavailable(cloneID);
    co_return false;
}

// Sends the first-launch event once per milestone. Asking markIfFirst uses the milestone up, so it
// comes after the checks that could keep the event from being sent.
void CloneStore::recordFirstCloneLaunch(const std::optional<AnalyticsSourceApplication>& sourceApplication) {
    // A milestone is spent only where its event can be sent.
    if (!services_.analyticsClient->isEnabled() || !services_.analyticsMilestoneStore) return;
    // The channel's word is part of the key, so channels with different words each have a first
    // launch of their own.
    auto milestone = "first-clone-launch." + std::string(milestoneWord(services_.distributionChannel)) + ".application";
    if (services_.analyticsMilestoneStore->markIfFirst(milestone))
        services_.analyticsClient->track(
            AnalyticsCloneFirstLaunchSucceeded{AnalyticsCloneType::application, sourceApplication});
}

// Refuses locally first, in this order: source not registered or no path, clone unprotected,
// daemon not ready, operation not offered. Then come the call and the comparison of its reply. The
// clone is taken by value because it is still needed after the call, when the store's list may
// have been replaced.
QCoro::Task<Expected<void, CloneLaunchError>> CloneStore::requestCloneLaunch(CloneProfile clone) {
    using Result = Expected<void, CloneLaunchError>;
    auto refused = [](HelperClientError error) { return Result(unexpected(CloneLaunchError(std::move(error)))); };
    auto source = std::ranges::find(registeredApplications(), clone.sourceApplicationID, &ApplicationDescriptor::id);
    if (source == registeredApplications().end() || !clone.applicationPath)
        co_return unexpected(CloneLaunchError(EntryLaunchError::failedToOpen));
    // Copied before the await: source points into the registry, which may have changed by the time
    // the reply is there.
    auto sourceBundleIdentifier = source->bundleIdentifier;
    auto location = standardized(*clone.applicationPath);
    if (unprotectedCloneIDs_.contains(clone.id))
        co_return refused(HelperFailure{HelperErrorCode::invalidRequest,
                                        localizedText("store.launch_protection.unprotected"_key), {}, {}});
    if (auto ready = siblings_.helperReadiness().requireReadyHelper(); !ready) co_return refused(ready.error());
    // A missing client and one that does not offer the operation are reported alike.
    if (!services_.helperClient || !services_.helperClient->offers(HelperOperation::launchClone)) co_return refused(HelperConnectionError::notInstalled);

    QPointer<CloneStore> alive(this);
    protocol::LaunchCloneRequest request{clone.id, clone.shortID, clone.bundleIdentifier};
    auto requesting = services_.helperClient->call<HelperOperation::launchClone>(std::move(request));
    auto reply = co_await std::move(requesting);
    if (!reply) co_return refused(reply.error());
    // The steps below reach services_ through the store. The reply is a local, so its error could
    // be returned before this check.
    if (!alive) co_return refused(HelperConnectionError::connectionInvalidated);

    // The daemon's reply must describe this very clone where the application expects it,
    // its data where the shared launch configuration puts it.
    const auto& response = *reply;
    // If make gives no configuration, no data directory is expected. With one, the reply must name
    // the same directory; without one, it must name none, so an unexpected path is refused just
    // like a missing one.
    auto configuration = protocol::ApplicationCloneLaunchConfiguration::make(sourceBundleIdentifier, location.parent_path());
    bool userDataMatches = configuration ? response.userDataPath && standardized(*response.userDataPath) ==
                                                                        configuration->userDataDirectory.lexically_normal()
                                         : !response.userDataPath;
    // One difference is enough to turn a successful reply into verificationFailed. For a clone at
    // /Apps/A.app, a reply with /Apps/./A.app passes and one with /Apps/B.app does not.
    if (response.cloneID != clone.id || response.shortID != clone.shortID ||
        response.bundleIdentifier != clone.bundleIdentifier || standardized(response.applicationPath) != location ||
        !userDataMatches)
        co_return refused(HelperFailure{HelperErrorCode::verificationFailed,
                                        localizedText("helper.error.application_unsupported"_key), {}, {}});

    // The service is optional and its outcome is not looked at, as the daemon has already answered
    // for the launch.
    if (services_.entryLaunchService) {
        auto reopening = services_.entryLaunchService->reopenRunningApplication(location);
        co_await std::move(reopening);
        // Still a success for the caller; only the campaign's count is left out, because its
        // service is reached through the store.
        if (!alive) co_return Result{};
    }
    // Stands after the checks of the reply, so that a refused launch is not counted.
    services_.reviewCampaignService->recordSuccessfulCloneLaunch(ReviewCloneKind::application, Timestamp::now());
    co_return Result{};
}

void CloneStore::setCloneLaunchState(LaunchState state, const Uuid& cloneID) {
    siblings_.setEntryLaunchState(WorkspaceEntryKind::clone, cloneID, state);
}

// Changes a copy and publishes the whole list, so iterators into clones_ should not be kept across
// a call. A clone removed while its launch was awaited is passed over. Nothing is committed here,
// unlike in markCloneSourceUnavailable.
void CloneStore::setCloneStatus(CloneStatus status, const Uuid& cloneID) {
    auto clones = clones_;
    auto clone = std::ranges::find(clones, cloneID, &CloneProfile::id);
    if (clone == clones.end()) return;
    clone->status = status;
    publishClones(std::move(clones));
}

// Publishes first and commits second, the reverse of commitClones, which publishes only after a
// successful commit. settleCloneInventory can make the clone ready again when an inventory lists
// it.
void CloneStore::markCloneSourceUnavailable(const Uuid& cloneID) {
    auto clones = clones_;
    auto clone = std::ranges::find(clones, cloneID, &CloneProfile::id);
    if (clone == clones.end()) return;
    clone->installationState = CloneInstallationState::unavailable;
    clone->status = CloneStatus::notRunning;
    publishClones(std::move(clones));
    setCloneLaunchState(LaunchState::notRunning, cloneID);
    // Kept in memory even when the file cannot take it: the clone must not be offered again.
    commit(currentLists());
}

// Empty both for no identifier and for one that is not registered; callers cannot tell the two
// apart.
std::optional<AnalyticsSourceApplication> CloneStore::applicationAnalyticsProperties(
    const std::optional<Uuid>& applicationID) const {
    if (!applicationID) return std::nullopt;
    auto application = std::ranges::find(registeredApplications(), *applicationID, &ApplicationDescriptor::id);
    if (application == registeredApplications().end()) return std::nullopt;
    return AnalyticsSourceApplication{
        AnalyticsSourceApplication::sanitizedText(application->name, analyticsNameLimit),
        AnalyticsSourceApplication::sanitizedText(application->bundleIdentifier, analyticsIdentifierLimit)};
}

AnalyticsSourceApplication CloneStore::cloneAnalyticsProperties(const CloneProfile& clone) const {
    // Stands when neither the record nor the registry gives an identifier, so that the event still
    // carries properties.
    std::string bundleIdentifier = "unknown";
    // The record's own identifier goes first and, like the name below, does not depend on the
    // source still being registered.
    if (clone.sourceApplicationBundleIdentifier) {
        bundleIdentifier = *clone.sourceApplicationBundleIdentifier;
    } else if (auto source = std::ranges::find(registeredApplications(), clone.sourceApplicationID, &ApplicationDescriptor::id);
               source != registeredApplications().end()) {
        bundleIdentifier = source->bundleIdentifier;
    }
    return {AnalyticsSourceApplication::sanitizedText(clone.sourceApplicationName, analyticsNameLimit),
            AnalyticsSourceApplication::sanitizedText(bundleIdentifier, analyticsIdentifierLimit)};
}

}  // namespace velmar::app
