/*
 * Deletes clones through the daemon in two steps: an inspection gives a plan and its items, and
 * the execution carries that plan out. Before both steps the user's files held in the clone's old
 * home are given back. The record is marked as deleting, with its mode, before the daemon is
 * asked, and is removed only after the daemon reports success, so resumePendingCloneDeletions can
 * take up what was cut short. Executions are kept by plan id, so that callers with the same plan
 * share one run.
 */
#include <QDebug>
#include <QPointer>
#include <algorithm>
#include <set>

#include "app/model/ErrorTexts.h"
#include "app/model/ApplicationRegistry.h"
#include "app/store/CloneDeletionExecution.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

using protocol::CloneDeletionMode;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using Outcome = Expected<void, CloneStore::CloneDeletionError>;

// GCC 12 takes the move of an error variant into the result for a read of uninitialized
// memory (a known false positive); building the result here keeps that out of the build.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class T, class E>
[[gnu::noinline]] Expected<T, E> refusal(E error) {
    return unexpected(std::move(error));
}
#pragma GCC diagnostic pop

// The pointer leads into the vector and is good only until the vector changes. Callers copy the
// record or look it up again after a wait.
const CloneProfile* findClone(const std::vector<CloneProfile>& clones, const Uuid& id) {
    auto found = std::ranges::find(clones, id, &CloneProfile::id);
    return found == clones.end() ? nullptr : &*found;
}

// The daemon speaks of the store's clone: the display name may differ, nothing else.
bool isSameClone(const protocol::CloneDeletionIdentity& identity, const CloneProfile& clone) {
    return identity.cloneID == clone.id && identity.shortID == clone.shortID &&
           identity.bundleIdentifier == clone.bundleIdentifier;
}

// True only for the daemon's own refusal. A lost connection does not count, because it leaves open
// whether anything was deleted.
bool isCloneRunningFailure(const HelperClientError& error) {
    const auto* failure = std::get_if<HelperFailure>(&error);
    return failure && failure->code == HelperErrorCode::cloneRunning;
}

}  // namespace

// Gathers what the deletion sheet shows: the daemon's plan and, if there is one, the custom icon
// with its size. The clone's record is not changed here. The reply's identity is compared with the
// record, so a plan for another clone is never passed on.
QCoro::Task<HelperResult<CloneDeletionInspection>> CloneStore::inspectCloneDeletion(Uuid cloneID) {
    using Result = HelperResult<CloneDeletionInspection>;
    const auto* found = findClone(clones_, cloneID);
    auto client = services_.helperClient;
    if (!found || !client) co_return refusal<CloneDeletionInspection>(HelperClientError(HelperConnectionError::notInstalled));
    // Copied because the pointer may not survive the waits below.
    const CloneProfile clone = *found;
    // What an old home of the clone holds of the user's goes back first, so that the sheet lists
    // and measures only what is the clone's; what stays is refused at the deletion.
    QPointer<CloneStore> alive(this);
    auto returning = returnUserFilesBeforeDeletion(clone);
    co_await std::move(returning);
    if (!alive) co_return refusal<CloneDeletionInspection>(HelperClientError(HelperConnectionError::connectionInvalidated));

    auto inspecting = client->call<HelperOperation::inspectCloneDeletion>({clone.id, clone.shortID, clone.bundleIdentifier});
    auto inspected = co_await std::move(inspecting);
    if (!inspected) {
        siblings_.helperReadiness().applyHelperError(inspected.error(), true);
        co_return refusal<CloneDeletionInspection>(std::move(inspected).error());
    }
    // An answer about another clone is treated as an invalid request and reported to the readiness
    // like any daemon failure.
    if (!isSameClone(inspected->clone, clone)) {
        HelperClientError mismatch =
            HelperFailure{HelperErrorCode::invalidRequest, localizedText("helper.error.invalid_request"_key), {}, {}};
        siblings_.helperReadiness().applyHelperError(mismatch, true);
        co_return refusal<CloneDeletionInspection>(std::move(mismatch));
    }
    // The picture is one of the app's own icon assets, so it is measured here and added beside the
    // daemon's items. If it cannot be measured, the inspection simply goes without it.
    std::optional<CloneCustomIconFile> customIcon;
    if (clone.customIconAssetName)
        if (auto measured = cloneIconAssets().assetByteCount(*clone.customIconAssetName))
            customIcon = CloneCustomIconFile{*clone.customIconAssetName, measured->path, measured->byteCount};
    co_return Result(CloneDeletionInspection::make(clone.id, clone.name, std::move(*inspected), customIcon));
}

// The plan id decides whether a deletion is new. A second call for a plan already running starts
// nothing, ignores its own mode and waits for the outcome of the first.
QCoro::Task<Expected<void, CloneStore::CloneDeletionError>> CloneStore::executeCloneDeletionPlan(
    CloneDeletionInspection inspection, CloneDeletionMode mode) {
    const auto planID = inspection.helperInspection.planID;
    if (auto running = cloneDeletionExecutionTasks_.find(planID); running != cloneDeletionExecutionTasks_.end()) {
        // Holds a share of its own, since the first caller erases the map entry when the outcome
        // arrives.
        auto execution = running->second;
        co_return co_await execution->outcome();
    }
    auto execution = std::make_shared<CloneDeletionExecution>();
    // Entered before the run starts, because the coroutine begins at once and other callers may
    // arrive at its first wait.
    cloneDeletionExecutionTasks_.emplace(planID, execution);
    setExecutingCloneDeletionPlan(planID, true);
    // Not awaited: it runs to its end whoever waits for it.
    runCloneDeletionExecution(execution, std::move(inspection), mode);
    auto outcome = co_await execution->outcome();
    // Done by the caller that started the run, after the outcome is known. A later call with the
    // same plan id would start a new execution.
    cloneDeletionExecutionTasks_.erase(planID);
    setExecutingCloneDeletionPlan(planID, false);
    co_return outcome;
}

// Carries the deletion apart from any single caller and hands its outcome to the shared execution,
// from which all waiting callers read it. The arguments are taken by value because nobody awaits
// this task.
QCoro::Task<> CloneStore::runCloneDeletionExecution(std::shared_ptr<CloneDeletionExecution> execution,
                                                     CloneDeletionInspection inspection, CloneDeletionMode mode) {
    auto deleting = performCloneDeletion(std::move(inspection), mode);
    execution->finish(co_await std::move(deleting));
}

void CloneStore::setExecutingCloneDeletionPlan(const Uuid& planID, bool executing) {
    // Inserting a present id or erasing an absent one changes nothing, so the signal is sent only
    // when the set really changed.
    bool changed = executing ? executingCloneDeletionPlanIDs_.insert(planID).second
                             : executingCloneDeletionPlanIDs_.erase(planID) > 0;
    if (changed) emit executingCloneDeletionPlanIDsChanged();
}

// The order protects the data: return the user's files, save the deleting mark, ask the daemon,
// then remove the record. A failure before the mark leaves the record as it was. One after it
// leaves the mark in place, unless the daemon never started the deletion.
QCoro::Task<Expected<void, CloneStore::CloneDeletionError>> CloneStore::performCloneDeletion(
    CloneDeletionInspection inspection, CloneDeletionMode mode) {
    const auto* found = findClone(clones_, inspection.cloneID);
    auto client = services_.helperClient;
    if (!found || !client)
        co_return refusal<void, CloneDeletionError>(HelperClientError(HelperConnectionError::notInstalled));
    // The inspection may have been shown for some time, so it is checked against the record as it
    // stands now.
    if (!isSameClone(inspection.helperInspection.clone, *found))
        co_return refusal<void, CloneDeletionError>(HelperClientError(
            HelperFailure{HelperErrorCode::invalidRequest, localizedText("helper.error.invalid_request"_key), {}, {}}));

    // Nothing of the user's goes with the clone; its runtime folders are found while its data
    // still says where they are.
    QPointer<CloneStore> alive(this);
    // Gives two things: a refusal if something could not go back, and the runtime folders, which
    // are kept until the end of the deletion.
    auto returning = returnUserFilesBeforeDeletion(*found);
    auto before = co_await std::move(returning);
    if (!alive) co_return refusal<void, CloneDeletionError>(HelperClientError(HelperConnectionError::connectionInvalidated));
    // Stops before anything is marked or deleted, so files that could not be returned are still
    // where they were.
    if (before.refusal) co_return refusal<void, CloneDeletionError>(std::move(*before.refusal));
    // The record may have gone or changed during the wait, and the old pointer may lead nowhere,
    // so lookup and identity check are repeated.
    found = findClone(clones_, inspection.cloneID);
    if (!found || !isSameClone(inspection.helperInspection.clone, *found))
        co_return refusal<void, CloneDeletionError>(HelperClientError(HelperConnectionError::notInstalled));
    // The record before the mark; revertPendingCloneDeletion takes the earlier state from it.
    const CloneProfile prior = *found;

    // Recorded before the daemon is asked, so that a deletion cut short is taken up again
    // with the same mode.
    auto clones = clones_;
    // The lookup cannot miss: the clone was found just above and there has been no wait since.
    auto& marked = *std::ranges::find(clones, prior.id, &CloneProfile::id);
    marked.installationState = CloneInstallationState::deleting;
    marked.pendingDeletionMode = mode;
    // Without a saved mark the daemon is not asked, since a deletion cut short could not be found
    // again.
    if (!commit({siblings_.workspaceStore().workspaces(), registeredApplications(), clones, siblings_.websiteCloneProfiles()}))
        co_return refusal<void, CloneDeletionError>(StorePersistenceError::saveFailed);
    publishClones(std::move(clones));

    // Starts as success; the branches below assign it only when something failed.
    HelperResult<void> deleted;
    if (mode == CloneDeletionMode::preserveData) {
        // The plan would take the data too: the clone alone is removed.
        auto removing = client->call<HelperOperation::deleteClone>({prior.id, prior.shortID, prior.bundleIdentifier, mode});
        auto removed = co_await std::move(removing);
        if (!removed) deleted = refusal<void>(std::move(removed).error());
    } else {
        // Sends the plan id alone. The daemon's reply is then held against the inspected items,
        // because a call that succeeds may still have left some of them behind.
        auto executing = client->call<HelperOperation::executeCloneDeletion>({inspection.helperInspection.planID});
        auto executed = co_await std::move(executing);
        if (!executed)
            deleted = refusal<void>(std::move(executed).error());
        else if (auto incomplete = incompleteCloneDeletion(inspection.helperInspection.items, executed->itemResults))
            deleted = refusal<void>(HelperClientError(std::move(*incomplete)));
    }
    if (!deleted) {
        const auto& error = deleted.error();
        // The daemon did not start: nothing is gone. Any other failure stays marked for the
        // next validation to take up.
        if (isCloneRunningFailure(error) || isHelperUnavailableError(error)) revertPendingCloneDeletion(prior);
        siblings_.helperReadiness().applyHelperError(error, true);
        co_return refusal<void, CloneDeletionError>(error);
    }

    // Also succeeds when the record is already gone, so the cleanup below runs in that case too.
    auto removed = removeDeletedClone(prior);
    // Only once no saved record refers to it. A picture left behind costs little; keeping the
    // record of a clone the daemon has deleted would leave it marked for good.
    if (removed && prior.customIconAssetName)
        if (auto icon = cloneIconAssets().removeAssetIfPresent(*prior.customIconAssetName); !icon)
            qWarning() << "the custom icon of a deleted clone stays:" << QString::fromStdString(*prior.customIconAssetName);
    // The clone is gone whatever the save did: its sockets and temporary files go too.
    auto removing = removeRuntimeFolders(std::move(before.runtimeFolders));
    co_await std::move(removing);
    // A failed save is reported only now, after the cleanup. The record keeps its deleting mark
    // and is taken up again later.
    if (!removed) co_return refusal<void, CloneDeletionError>(removed.error());
    co_return Outcome{};
}

// Returns nothing when the reported ids are exactly the planned ones and all were removed;
// otherwise it builds the failure. With a and b planned and only a reported, the deletion is
// incomplete even if a was removed. An unplanned id in the reply counts as incomplete too. Ids are
// compared as sets, so their order and repeats do not matter.
std::optional<HelperFailure> CloneStore::incompleteCloneDeletion(
    const std::vector<protocol::CloneDeletionPlanItem>& planned,
    const std::vector<protocol::CloneDeletionItemResult>& results) const {
    std::set<std::string> plannedIDs, reportedIDs;
    for (const auto& item : planned) plannedIDs.insert(item.id);
    for (const auto& result : results) reportedIDs.insert(result.itemID);
    if (plannedIDs == reportedIDs && std::ranges::all_of(results, &protocol::CloneDeletionItemResult::removed))
        return std::nullopt;
    std::string detail;
    for (const auto& result : results) {
        // Items that were removed, or that came without a failure, add no line. If none adds one,
        // as when an item is merely missing from the reply, the result has no detail.
        if (result.removed || !result.failure) continue;
        if (!detail.empty()) detail += '\n';
        detail += localizedMessageWithDetail(*result.failure, siblings_.appLanguage(), *services_.localization);
    }
    return HelperFailure{HelperErrorCode::uninstallFailed, localizedText("helper.error.uninstall_failed"_key),
                         detail.empty() ? std::nullopt : std::optional(detail), {}};
}

// Changes only the state and the mode on the current record, so other edits made since the
// deletion began are kept.
void CloneStore::revertPendingCloneDeletion(const CloneProfile& prior) {
    auto clones = clones_;
    auto found = std::ranges::find(clones, prior.id, &CloneProfile::id);
    if (found == clones.end()) return;
    // A resumed deletion was already marked before this run, so going back to its prior state
    // would leave it marked without a mode. It becomes ready instead; any other prior state is
    // restored as it was.
    found->installationState = prior.installationState == CloneInstallationState::deleting
                                   ? CloneInstallationState::ready
                                   : prior.installationState;
    found->pendingDeletionMode.reset();
    // If the save fails, the list in memory stays marked as well, in step with what is stored.
    if (commit({siblings_.workspaceStore().workspaces(), registeredApplications(), clones, siblings_.websiteCloneProfiles()})) publishClones(std::move(clones));
}

// Removes the record together with what refers to it: workspace entries, the highlight and the
// unprotected mark. A clone that is no longer listed counts as success. Everything is prepared on
// copies and saved in one commit, and nothing is published if that fails.
Expected<void, StorePersistenceError> CloneStore::removeDeletedClone(const CloneProfile& clone) {
    if (!findClone(clones_, clone.id)) return {};
    auto clones = clones_;
    std::erase_if(clones, [&](const CloneProfile& kept) { return kept.id == clone.id; });
    auto workspaces = siblings_.workspaceStore().workspaces();
    auto isEntryOfClone = [&](const WorkspaceEntry& entry) {
        return entry.kind == WorkspaceEntryKind::clone && entry.referenceID == clone.id;
    };
    for (auto& workspace : workspaces) std::erase_if(workspace.entries, isEntryOfClone);
    // Pruning uses the lists already without this clone, so an application that only it referred
    // to can go as well. Without a repository the applications stay as they are.
    auto applications =
        services_.repository ? pruneUnreferencedApplications(registeredApplications(), workspaces, clones) : registeredApplications();
    if (!commit({workspaces, applications, clones, siblings_.websiteCloneProfiles()})) return unexpected(StorePersistenceError::saveFailed);

    publishClones(std::move(clones));
    // The workspace store removes the entries from its own list; the edited copy above served the
    // save and the pruning.
    siblings_.workspaceStore().removeEntriesReferringTo(WorkspaceEntryKind::clone, clone.id);
    registrations().publishApplications(applications);
    registrations().forgetApplicationState(applications);
    if (siblings_.highlightedCloneID() == clone.id) siblings_.setHighlightedCloneID(std::nullopt);
    removeUnprotectedCloneID(clone.id);
    setToast(std::nullopt);
    return {};
}

// Ends the running clone and then deletes it with the given plan and mode. If it cannot be ended,
// the call returns before the record is marked, so the deletion has not begun.
QCoro::Task<Expected<void, CloneStore::CloneDeletionError>> CloneStore::terminateClone(
    CloneDeletionInspection inspection, CloneDeletionMode mode) {
    const auto* found = findClone(clones_, inspection.cloneID);
    auto client = services_.helperClient;
    if (!found || !client)
        co_return refusal<void, CloneDeletionError>(HelperClientError(HelperConnectionError::notInstalled));
    const CloneProfile clone = *found;
    auto terminating = client->call<HelperOperation::terminateClone>({clone.id, clone.shortID, clone.bundleIdentifier});
    auto terminated = co_await std::move(terminating);
    if (!terminated) {
        siblings_.helperReadiness().applyHelperError(terminated.error(), true);
        co_return refusal<void, CloneDeletionError>(std::move(terminated).error());
    }
    // Goes through the shared execution rather than straight to performCloneDeletion, so a
    // deletion already running for this plan is joined.
    auto executing = executeCloneDeletionPlan(std::move(inspection), mode);
    co_return co_await std::move(executing);
}

// Takes up the clones still marked as deleting, one after another. Each is inspected anew, because
// the record keeps the mode but no plan id. A clone that fails again shows its error and does not
// hold up those after it.
QCoro::Task<> CloneStore::resumePendingCloneDeletions() {
    if (!services_.helperClient) co_return;
    // Ids and modes are collected first because the deletions below replace clones_, which must
    // not happen while it is being walked. A marked clone without a recorded mode is treated as
    // cleanKnownData.
    std::vector<std::pair<Uuid, CloneDeletionMode>> pending;
    for (const auto& clone : clones_)
        if (clone.installationState == CloneInstallationState::deleting)
            pending.emplace_back(clone.id, clone.pendingDeletionMode.value_or(CloneDeletionMode::cleanKnownData));
    for (const auto& [cloneID, mode] : pending) {
        auto inspecting = inspectCloneDeletion(cloneID);
        auto inspection = co_await std::move(inspecting);
        if (!inspection) {
            siblings_.helperReadiness().showErrorMessage(inspection.error());
            continue;
        }
        // Uses the mode chosen when the deletion was first started: a clone marked preserveData
        // still has only the clone itself removed.
        auto executing = executeCloneDeletionPlan(std::move(*inspection), mode);
        auto executed = co_await std::move(executing);
        // A failed save already shows in the persistence banner.
        if (!executed)
            if (const auto* error = std::get_if<HelperClientError>(&executed.error()))
                siblings_.helperReadiness().showErrorMessage(*error);
    }
}

}  // namespace velmar::app
