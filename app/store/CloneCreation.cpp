/*
 * Turns a draft into a clone: it checks the source, draws an identity, saves a record in the
 * creating state and lets RecordedCloneCreation do the work with the daemon. createClone wraps
 * this in analytics, while performCloneCreation makes one attempt and calls itself again when the
 * short id is taken. During an attempt the record's id is in creatingCloneIDs_ and its
 * cancellation token in creationCancellations_; progress and cancelling depend on these two. After
 * a failure the record is removed, settled by the daemon's inventory or kept. preflightClone
 * checks a draft with the daemon without saving a record.
 */
#include <QString>
#include <algorithm>
#include <qcoro/qcorotimer.h>

#include "app/model/ApplicationRegistry.h"
#include "app/store/RecordedCloneCreation.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"
#include "platform/values/Try.h"

namespace velmar::app {
namespace {

using protocol::HelperErrorCode;

// Must stay in lower case, because cloneSourceForDraft compares it with a lower-cased identifier.
constexpr char websiteOnlyBundleIdentifier[] = "net.whatsapp.whatsapp";
constexpr char websiteOnlyName[] = "WhatsApp";
constexpr char websiteOnlyAddress[] = "https://web.whatsapp.com/";

// Takes whitespace off both ends and leaves it inside: "  Work mail " becomes "Work mail". A name
// of blanks becomes empty, which performCloneCreation refuses as incomplete.
std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// Only a failure the daemon itself reported can be a conflict. For a connection, draft or save
// error helperFailureOf gives null and the answer is false.
bool isShortIDConflict(const CloneCreationError& error) {
    const auto* failure = helperFailureOf(error);
    return failure && failure->code == HelperErrorCode::shortIDConflict;
}

}  // namespace

// Draws random identities until the short id is free both in the reserved set and among the
// store's own clones. The whole identity is drawn again, not the short id alone, because the short
// id is derived from the UUID and the two must belong together. The result is free only as far as
// both sides are known now, so the daemon may still report a conflict.
protocol::CloneIdentity CloneStore::makeCloneIdentity(const std::unordered_set<std::string>& reservedShortIDs) const {
    auto used = reservedShortIDs;
    for (const auto& clone : clones_) used.insert(clone.shortID);
    auto identity = protocol::CloneIdentity::derivedFrom(Uuid::random());
    while (used.contains(identity.shortID)) identity = protocol::CloneIdentity::derivedFrom(Uuid::random());
    return identity;
}

// The checks shared by preflight and creation, so both refuse a draft for the same reasons. Their
// order decides which error is shown when several apply: source, workspace, website-only
// application, daemon. A draft without a source id takes the same path as one with an unknown id.
// The descriptor is returned as a copy, which the coroutines can keep across their waits.
Expected<ApplicationDescriptor, CloneCreationError> CloneStore::cloneSourceForDraft(const CloneDraft& draft) const {
    auto source = draft.sourceApplicationID
                      ? std::ranges::find(registeredApplications(), *draft.sourceApplicationID, &ApplicationDescriptor::id)
                      : registeredApplications().end();
    if (source == registeredApplications().end()) return unexpected(CloneDraftError::sourceApplicationNotFound);
    if (draft.workspaceID && !siblings_.workspaceStore().workspace(draft.workspaceID)) return unexpected(CloneDraftError::workspaceNotFound);
    if (lowerCased(source->bundleIdentifier) == websiteOnlyBundleIdentifier)
        return unexpected(ApplicationCloneCompatibilityError{{websiteOnlyName, websiteOnlyAddress}});
    // Callers that get past this check use the helper client without testing it again.
    if (!services_.helperClient) return unexpected(HelperClientError(HelperConnectionError::notInstalled));
    return *source;
}

void CloneStore::trackHelperValidationEvent(const AnalyticsEvent& event) {
    // One last outcome for every validation of the daemon, the preflight's and the store's.
    siblings_.helperReadiness().trackHelperValidationEvent(event);
}

// A draft refused by cloneSourceForDraft returns at once and is not counted as a validation. Only
// a source that cannot be resolved or a failed daemon call goes through the failure path, which
// sends the event and updates the readiness.
QCoro::Task<Expected<protocol::PreflightCloneResponse, CloneCreationError>> CloneStore::preflightClone(CloneDraft draft) {
    VELMAR_CO_TRY(const auto source, cloneSourceForDraft(draft));
    auto client = services_.helperClient;
    // The error is read for the event and the readiness first and moved into the result last.
    auto fail = [this](HelperClientError error) -> Unexpected<CloneCreationError> {
        AnalyticsDiagnosticContext context;
        context.failure = analyticsFailureDiagnostic(error, "preflight");
        context.requiredHelperBuild = services_.requiredHelperBuild;
        trackHelperValidationEvent(AnalyticsHelperValidationFailed{analyticsFailureReason(error), context});
        siblings_.helperReadiness().applyHelperError(error, true);
        return unexpected(CloneCreationError(std::move(error)));
    };
    auto resolution = registrations().resolveSourceApplication(source.id);
    if (!resolution) co_return fail(resolution.error());
    // The daemon gets the path the source was just resolved to, not one kept in the record.
    auto asking = client->call<HelperOperation::preflightClone>({resolution->url.string(), source.bundleIdentifier});
    auto preflight = co_await std::move(asking);
    if (!preflight) co_return fail(preflight.error());
    trackHelperValidationEvent(AnalyticsHelperValidationSucceeded{});
    co_return *preflight;
}

// Fails in two ways: there is no current agreement document, or the consent store cannot record
// the acceptance. The signal is sent only after the acceptance is recorded, so its listeners can
// rely on it.
Expected<void, std::variant<CloneAgreementError, Error>> CloneStore::acceptCloneAgreement() {
    if (!CloneAgreementDocument::current()) return unexpected(CloneAgreementError{siblings_.appLanguage()});
    VELMAR_TRY(consentStore_->accept(siblings_.appLanguage(), Timestamp::now()));
    emit cloneAgreementAccepted();
    return {};
}

// The agreement is checked before anything is tracked, so a refusal here sends no started event.
// Once that event is sent, the result is reported by one succeeded or one failed event. Retries
// inside performCloneCreation send no events of their own and share the same attempt id.
QCoro::Task<Expected<CloneProfile, CloneCreationError>> CloneStore::createClone(CloneDraft draft,
                                                                                 AnalyticsSource source,
                                                                                 CloneCreationStarted started) {
    if (!consentStore_->hasAcceptedCurrentAgreement() || !CloneAgreementDocument::current())
        co_return unexpected(CloneAgreementError{siblings_.appLanguage()});
    // Read now because the draft is moved into the creation below.
    const auto sourceApplication = applicationAnalyticsProperties(draft.sourceApplicationID);
    auto diagnostics = CloneCreationDiagnostics::start(services_.requiredHelperBuild);
    if (draft.sourceApplicationID) {
        auto registered = std::ranges::find(registeredApplications(), *draft.sourceApplicationID, &ApplicationDescriptor::id);
        if (registered != registeredApplications().end()) diagnostics->context.sourceVersion = registered->version;
    }
    // Taken from the last status seen, without asking the daemon again; the source is marked
    // "last-status" so that the numbers are not read as fresh ones.
    if (const auto& status = siblings_.helperReadiness().lastObservedStatus()) {
        diagnostics->context.helperVersion = status->version;
        diagnostics->context.helperBuild = status->buildNumber;
        diagnostics->context.helperVersionSource = "last-status";
    }
    const auto cloneType = AnalyticsCloneType::application;
    services_.analyticsClient->track(
        AnalyticsCloneCreationStarted{cloneType, source, sourceApplication, diagnostics->context});
    // Three retries allow four attempts in all: the counter runs 3, 2, 1, 0, and a conflict met at
    // 0 is returned as the error.
    auto creating = performCloneCreation(std::move(draft), 3, diagnostics, std::move(started));
    auto created = co_await std::move(creating);
    if (created) {
        services_.analyticsClient->track(AnalyticsCloneCreationSucceeded{cloneType, sourceApplication, diagnostics->context});
    } else {
        services_.analyticsClient->track(AnalyticsCloneCreationFailed{cloneType, creationFailureReason(created.error()),
                                                                      sourceApplication,
                                                                      diagnostics->failureContext(created.error())});
    }
    co_return created;
}

// One attempt. The record is saved and published before the daemon is asked to make the clone, and
// each failure after that point has to decide what becomes of the record. The stage is set before
// each step because failureContext reports whichever was set last.
QCoro::Task<Expected<CloneProfile, CloneCreationError>> CloneStore::performCloneCreation(
    CloneDraft draft, int remainingRetries, std::shared_ptr<CloneCreationDiagnostics> diagnostics,
    CloneCreationStarted started) {
    diagnostics->stage = "preflight";
    // A new snapshot for each attempt, so a retry does not report a stage reached by the attempt
    // before it. Progress handlers of the old attempt keep writing to their own snapshot.
    diagnostics->progress = std::make_shared<DiagnosticProgressSnapshot>();
    const std::string name = trimmed(draft.displayName);
    if (!draft.sourceApplicationID || name.empty()) co_return unexpected(CloneDraftError::incomplete);
    VELMAR_CO_TRY(const auto source, cloneSourceForDraft(draft));
    auto client = services_.helperClient;
    // The delay counts only in a store without a repository; with one it is ignored.
    if (creationDelay_.count() > 0 && !services_.repository) {
        auto pause = QCoro::sleepFor(creationDelay_);
        co_await std::move(pause);
    }

    diagnostics->stage = "inventory";
    auto asking = client->call<HelperOperation::inventory>(protocol::InventoryRequest{});
    VELMAR_CO_TRY(const auto inventory, co_await std::move(asking));
    // The daemon may hold clones the store has no record of, so its short ids are avoided along
    // with the store's.
    std::unordered_set<std::string> daemonShortIDs;
    for (const auto& manifest : inventory.clones) daemonShortIDs.insert(manifest.shortID);
    const auto identity = makeCloneIdentity(daemonShortIDs);

    CloneProfile record;
    record.id = identity.id;
    record.shortID = identity.shortID;
    record.bundleIdentifier = identity.bundleIdentifier();
    record.sourceApplicationID = source.id;
    record.sourceApplicationBundleIdentifier = source.bundleIdentifier;
    record.sourceApplicationName = source.name;
    record.version = source.version;
    record.name = name;
    // A badge is kept only in badge mode. A draft that still carries one after switching to
    // another mode does not save it.
    record.badge = draft.iconDraft.mode == CloneIconMode::badge ? draft.iconDraft.badge : std::nullopt;
    record.iconMode = draft.iconDraft.mode;
    record.installationState = CloneInstallationState::creating;
    record.createdAt = Timestamp::now();

    diagnostics->stage = "saving";
    auto withRecord = clones_;
    withRecord.push_back(record);
    // If this save fails, nothing has been published, marked as in flight or asked of the daemon,
    // so there is nothing to undo.
    if (!commit({siblings_.workspaceStore().workspaces(), registeredApplications(), withRecord, siblings_.websiteCloneProfiles()}))
        co_return unexpected(StorePersistenceError::saveFailed);
    // From here until the daemon has answered, reconciliation leaves the record alone.
    CancellationToken cancellation;
    creatingCloneIDs_.insert(record.id);
    creationCancellations_.insert_or_assign(record.id, cancellation);
    // Published after the id is marked as in flight, so whoever reacts to the new list already
    // finds the mark.
    publishClones(std::move(withRecord));
    if (started) started(record.id);

    RecordedCloneCreation creation(*this, draft, source, record, diagnostics, cancellation);
    auto running = creation.run();
    auto outcome = co_await std::move(running);
    // Both entries go before the outcome is looked at, on success as well as failure. Progress
    // still queued for this id is dropped from here on, and cancelling no longer reaches it.
    creatingCloneIDs_.erase(record.id);
    creationCancellations_.erase(record.id);
    if (outcome) co_return *outcome;

    setCloneProgress(std::nullopt);
    auto failure = std::move(outcome).error();
    // The retry draws a new identity, so the record under the old id is removed first. The started
    // callback travels along and is called again, with the new record's id. Without retries left,
    // the conflict is handled below like any other failure.
    if (isShortIDConflict(failure.error) && remainingRetries > 0) {
        removeCreatingRecord(record.id);
        auto retrying = performCloneCreation(std::move(draft), remainingRetries - 1, diagnostics, std::move(started));
        co_return co_await std::move(retrying);
    }
    if (!failure.mayHoldClone) {
        removeCreatingRecord(record.id);
    } else {
        // Only the daemon knows whether the clone exists: its inventory settles the record.
        auto recovering = client->call<HelperOperation::inventory>(protocol::InventoryRequest{});
        auto recovered = co_await std::move(recovering);
        // The record stays when the inventory cannot be had or cannot be reconciled, so a clone
        // the daemon may have made is not forgotten.
        if (!recovered || !reconcileInventory(*recovered)) keepCreatingRecord(record);
    }
    // Draft and save errors say nothing about the daemon and leave its readiness alone. A conflict
    // that is retried does not get here either.
    if (const auto* client = std::get_if<HelperClientError>(&failure.error)) siblings_.helperReadiness().applyHelperError(*client, true);
    co_return unexpected(std::move(failure.error));
}

void CloneStore::removeCreatingRecord(const Uuid& cloneID) {
    auto clones = clones_;
    // Nothing is saved or published when the record is already gone.
    if (std::erase_if(clones, [&](const CloneProfile& clone) { return clone.id == cloneID; }) == 0) return;
    // A failed save only shows its text: the record goes all the same.
    commit({siblings_.workspaceStore().workspaces(), registeredApplications(), clones, siblings_.websiteCloneProfiles()});
    publishClones(std::move(clones));
}

void CloneStore::keepCreatingRecord(const CloneProfile& record) {
    // A record still in the list is left as it is, which avoids a duplicate and keeps what
    // reconciliation may have changed in it.
    if (std::ranges::find(clones_, record.id, &CloneProfile::id) != clones_.end()) return;
    auto clones = clones_;
    clones.push_back(record);
    commit({siblings_.workspaceStore().workspaces(), registeredApplications(), clones, siblings_.websiteCloneProfiles()});
    publishClones(std::move(clones));
}

// May run on the thread that delivers progress. The snapshot has its own lock and is written at
// once, while the store is reached only through a queued call on its own thread. The pointer is
// tested again inside that call because the store can be destroyed while the call waits. The
// update is captured by value, as the reference may not last that long.
void CloneStore::handleCloneCreationProgress(const protocol::HelperProgressUpdate& update,
                                              const std::shared_ptr<DiagnosticProgressSnapshot>& snapshot,
                                              QPointer<CloneStore> store, Uuid cloneID) {
    snapshot->record(update.stage);
    if (!store) return;
    QMetaObject::invokeMethod(
        store.data(),
        [store, update, cloneID] {
            if (store) store->publishCloneCreationProgress(update, cloneID);
        },
        Qt::QueuedConnection);
}

void CloneStore::publishCloneCreationProgress(const protocol::HelperProgressUpdate& update, const Uuid& cloneID) {
    // An update that comes after its creation ended would stand for nothing in flight.
    if (creatingCloneIDs_.contains(cloneID)) setCloneProgress(update, cloneID);
}

// Only signals the tokens. The entries are taken out by performCloneCreation once each run has
// ended, so a cancelled creation still goes through its usual cleanup.
void CloneStore::cancelCloneCreation() {
    for (const auto& [cloneID, cancellation] : creationCancellations_) cancellation.cancel();
}

// An id whose creation has ended, or never began, is not in the map, and the call does nothing.
void CloneStore::cancelCloneCreation(const Uuid& creatingCloneID) {
    if (auto found = creationCancellations_.find(creatingCloneID); found != creationCancellations_.end())
        found->second.cancel();
}

}  // namespace velmar::app
