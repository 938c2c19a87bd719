// Aiming the uninstall at one application and having the daemon inspect it into a plan. Each
// attempt claims a generation; only the attempt still holding it publishes anything. An
// attempt the daemon cannot serve yet still aims at its target, so that the inspection after
// the daemon's installation finds it; a plan of another application goes with it, so a plan
// never shows under another application's name.
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <algorithm>

#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/model/ApplicationRegistry.h"
#include "app/uninstall/ApplicationUninstallStore.h"

namespace velmar::app {
namespace {

// The source variant decides which daemon call is used, which availability check applies and
// whether a bookmark has to be resolved first.
bool isUserSelected(const ApplicationUninstallTargetContext& target) {
    return std::holds_alternative<UserSelectedUninstallTarget>(target.source);
}

// The plan answers the request: the same path as text, the same application, and the bundle
// itself among its items.
bool planMatches(const protocol::InspectApplicationUninstallResponse& plan, const InstalledApplicationCandidate& target) {
    // The paths are compared as plain text, so a plan naming the same bundle through a link does
    // not match. The target's path therefore has to be the exact one sent in the request.
    return plan.application.applicationPath == target.applicationPath &&
           equalIgnoringCase(plan.application.bundleIdentifier, target.bundleIdentifier) &&
           std::ranges::any_of(plan.items, [](const ApplicationUninstallPlanItem& item) {
               return item.kind == ApplicationUninstallItemKind::application;
           });
}

ApplicationUninstallSelection defaultSelection(const protocol::InspectApplicationUninstallResponse& plan) {
    // The application's own item goes in even when the plan does not mark it as a default, because
    // the uninstall is built around it. Of three items, the application unmarked, one marked and
    // one unmarked, the first two are selected.
    ApplicationUninstallSelection selection;
    for (const auto& item : plan.items)
        if (item.isSelectedByDefault || item.kind == ApplicationUninstallItemKind::application) selection.insert(item.id);
    return selection;
}

// Nobody waits for the answer; the client is kept alive until it comes.
QCoro::Task<> cancelHelperOperation(std::shared_ptr<HelperClient> client, Uuid operationID) {
    auto cancelling = client->cancelOperation(operationID);
    co_await std::move(cancelling);
}

}  // namespace

QCoro::Task<bool> ApplicationUninstallStore::inspectApplicationUninstallTarget(ApplicationUninstallTargetContext target) {
    // Callers of this wrapper learn only whether a plan was published. Code that must tell a
    // failure from a superseded attempt calls the inner coroutine directly.
    auto inspecting = runApplicationUninstallInspection(std::move(target));
    co_return co_await std::move(inspecting) == InspectionOutcome::published;
}

QCoro::Task<ApplicationUninstallStore::InspectionOutcome> ApplicationUninstallStore::runApplicationUninstallInspection(
    ApplicationUninstallTargetContext target) {
    // A refusal here returns before this function has touched the target or claimed a generation,
    // so an inspection already running stays the current one.
    if (!requireNoRetainedClones(target.candidate.bundleIdentifier)) co_return InspectionOutcome::failed;
    bool userSelected = isUserSelected(target);
    bool available = userSelected ? siblings_.isUserSelectedApplicationUninstallAvailable()
                                  : siblings_.isApplicationUninstallAvailable();
    if (!available) {
        aimApplicationUninstallAt(target);
        siblings_.showHelperInstallationPrompt();
        setApplicationUninstallErrorText("application_uninstall.error.helper_unavailable"_key);
        co_return InspectionOutcome::failed;
    }
    auto client = services_.helperClient;
    if (!client) {
        aimApplicationUninstallAt(target);
        setApplicationUninstallErrorText("application_uninstall.error.helper_unavailable"_key);
        co_return InspectionOutcome::failed;
    }
    QPointer<ApplicationUninstallStore> alive(this);
    // The identifier is taken out of the field before the wait, so another attempt that enters
    // during the suspension does not cancel the same operation again. The store may be destroyed
    // while the answer is awaited, hence the check before any member is used.
    if (auto previous = std::exchange(userSelectedInspectionOperationID_, std::nullopt)) {
        auto cancelling = client->cancelOperation(*previous);
        co_await std::move(cancelling);
        if (!alive) co_return InspectionOutcome::superseded;
    }

    // The generation is claimed only after the last wait in this function. From here until the
    // request is prepared nothing suspends, so the generation, the busy flag and the target change
    // together.
    auto generation = Uuid::random();
    inspectionGenerationID_ = generation;
    // Only a user-selected inspection gets an operation identifier and can be cancelled at the
    // daemon. A catalogue inspection carries none, and its late answer is dropped by the
    // generation check alone.
    std::optional<Uuid> operationID = userSelected ? std::optional(Uuid::random()) : std::nullopt;
    userSelectedInspectionOperationID_ = operationID;
    setApplicationUninstallAuthorizationFeedback(std::nullopt);
    setInspectingApplicationUninstall(true);
    setApplicationUninstallTargetContext(target);

    if (userSelected) {
        // This reference points into target, which must not be moved from before resolveTarget has
        // returned.
        const auto& bookmark = std::get<UserSelectedUninstallTarget>(target.source).bookmarkData;
        auto resolved = services_.userSelectedApplicationUninstall->resolveTarget({target.candidate, bookmark});
        if (!resolved) co_return failApplicationUninstallInspection(nullptr, resolved.error(), true, generation);
        // The resolved path replaces the one recorded when the user chose the application. The
        // target is published a second time because the request, the plan check and the screen
        // must all use the same path.
        target.candidate.applicationPath = resolved->string();
        setApplicationUninstallTargetContext(target);
    }
    auto requesting = requestApplicationUninstallPlan(std::move(target), generation, operationID);
    co_return co_await std::move(requesting);
}

void ApplicationUninstallStore::aimApplicationUninstallAt(const ApplicationUninstallTargetContext& target) {
    // A plan for the same path stays. With a plan for /opt/a, aiming at /opt/b clears it before
    // the new target is set, so observers are not told of the new target while the old plan is
    // still there.
    if (inspection_ && inspection_->application.applicationPath != target.candidate.applicationPath)
        setApplicationUninstallInspection(std::nullopt, {});
    setApplicationUninstallTargetContext(target);
}

// Sends the request and publishes the answer if it still counts. The generation and the operation
// identifier come in as values, since the members of the same name may belong to a newer attempt
// by the time the answer arrives.
QCoro::Task<ApplicationUninstallStore::InspectionOutcome> ApplicationUninstallStore::requestApplicationUninstallPlan(
    ApplicationUninstallTargetContext target, Uuid generation, std::optional<Uuid> operationID) {
    QPointer<ApplicationUninstallStore> alive(this);
    auto client = services_.helperClient;
    bool userSelected = isUserSelected(target);
    protocol::InspectApplicationUninstallRequest request{target.candidate.applicationPath, target.candidate.bundleIdentifier};
    // Reading the program's files in its home can touch the disk, so it runs on a thread pool
    // thread and the coroutine resumes with the result. Other targets, or a store without this
    // service, send the request without those files.
    if (target.candidate.origin.isSystemEntry && services_.programHomeFiles) {
        auto reading = QtConcurrent::run(services_.programHomeFiles, std::filesystem::path(request.applicationPath));
        request.programHomeFiles = co_await std::move(reading);
        if (!alive) co_return InspectionOutcome::superseded;
    }
    HelperCallOptions options{.operationID = operationID};
    auto asking = userSelected
                      ? client->call<HelperOperation::inspectUserSelectedApplicationUninstall>(request, options)
                      : client->call<HelperOperation::inspectApplicationUninstall>(request, options);
    auto answer = co_await std::move(asking);
    if (!alive) co_return InspectionOutcome::superseded;
    // A newer inspection has put its own value here, and a dismissal has emptied the field. An
    // empty optional also differs from a generation, so both cases end here without touching the
    // plan or the error text.
    if (inspectionGenerationID_ != generation) {
        finishApplicationUninstallInspection(generation);
        co_return InspectionOutcome::superseded;
    }
    // The error is passed by address, which holds because answer lives in this coroutine's frame
    // until the call returns.
    if (!answer) co_return failApplicationUninstallInspection(&answer.error(), std::nullopt, userSelected, generation);
    if (!planMatches(*answer, target.candidate)) {
        setApplicationUninstallErrorText("application_uninstall.error.plan_mismatch"_key);
        finishApplicationUninstallInspection(generation);
        co_return InspectionOutcome::failed;
    }
    // The selection has to be taken before the answer is moved into the store below.
    auto selection = defaultSelection(*answer);
    // The program's own item counts what its removal takes, its package included, as its row in
    // the list of applications does.
    for (auto& item : answer->items)
        if (item.kind == ApplicationUninstallItemKind::application)
            item.byteCount = applicationRemovalByteCount(target.candidate.origin, item.byteCount);
    setApplicationUninstallInspection(std::move(answer).value(), std::move(selection));
    // An earlier error is cleared only once a plan has replaced it, so a failing attempt does not
    // blank the message first.
    clearApplicationUninstallErrorUnlessResidual();
    // The busy flag falls after the plan is in place, so observers do not see an idle screen that
    // still lacks it.
    finishApplicationUninstallInspection(generation);
    co_return InspectionOutcome::published;
}

// Shared end for a bookmark that did not resolve and a daemon call that failed. The first passes a
// selection error and no helper error, the second the reverse.
ApplicationUninstallStore::InspectionOutcome ApplicationUninstallStore::failApplicationUninstallInspection(
    const HelperClientError* helperError, std::optional<UserSelectedApplicationUninstallError> selectionError,
    bool userSelected, Uuid generation) {
    // A failure that arrives after a newer attempt has started must not clear that attempt's plan
    // or put an error over it.
    if (inspectionGenerationID_ != generation) {
        finishApplicationUninstallInspection(generation);
        return InspectionOutcome::superseded;
    }
    // When applyHelperError returns true, this store clears its own message instead of adding a
    // second one about the inspection.
    bool daemonGone = helperError && siblings_.applyHelperError(*helperError, true);
    setApplicationUninstallInspection(std::nullopt, {});
    if (daemonGone)
        setApplicationUninstallErrorMessage(std::nullopt);
    else if (!userSelected)
        setApplicationUninstallErrorText("application_uninstall.error.inspect_failed"_key);
    else
        setApplicationUninstallErrorMessage(userSelectedApplicationErrorMessage(selectionError));
    // A selection error means the chosen bundle could not be resolved, so there is nothing left to
    // aim at. After a daemon failure the target stays.
    if (selectionError) setApplicationUninstallTargetContext(std::nullopt);
    finishApplicationUninstallInspection(generation);
    return InspectionOutcome::failed;
}

void ApplicationUninstallStore::finishApplicationUninstallInspection(const Uuid& generation) {
    // An attempt that no longer holds the generation changes nothing here. Otherwise an old answer
    // would switch off the busy flag and drop the operation identifier of the inspection now
    // running.
    if (inspectionGenerationID_ != generation) return;
    inspectionGenerationID_.reset();
    userSelectedInspectionOperationID_.reset();
    setInspectingApplicationUninstall(false);
}

std::string ApplicationUninstallStore::userSelectedApplicationErrorMessage(
    std::optional<UserSelectedApplicationUninstallError> error) const {
    // No selection error means that the daemon call failed for a user-selected target, which gets
    // the general inspection text.
    if (!error) return applicationUninstallText("application_uninstall.error.inspect_failed"_key);
    switch (*error) {
        case UserSelectedApplicationUninstallError::notAnApplication:
            return applicationUninstallText("application_uninstall.error.not_an_application"_key);
        case UserSelectedApplicationUninstallError::applicationUnavailable:
            return applicationUninstallText("application_uninstall.error.application_unavailable"_key);
        case UserSelectedApplicationUninstallError::identityChanged:
            return applicationUninstallText("application_uninstall.error.identity_changed"_key);
    }
    // Reached only for a value outside the enumerators above; without it such a value would run
    // off the end of a function that must return a string.
    return applicationUninstallText("application_uninstall.error.inspect_failed"_key);
}

void ApplicationUninstallStore::dismissApplicationUninstallInspection(std::optional<Uuid> planID) {
    // With a plan identifier only that plan is dismissed. If a view closes for plan A after plan B
    // has been published, the identifiers differ and B stays. Without an identifier, whatever is
    // shown or running is dismissed.
    if (planID && (!inspection_ || inspection_->planID != *planID)) return;
    // The cancellation has to start before the identifier is reset below. It receives copies of
    // the client and the identifier, so it can finish on its own while this function goes on.
    if (userSelectedInspectionOperationID_ && services_.helperClient)
        cancelHelperOperation(services_.helperClient, *userSelectedInspectionOperationID_);
    // An answer still on its way is dropped.
    inspectionGenerationID_.reset();
    userSelectedInspectionOperationID_.reset();
    setApplicationUninstallTargetContext(std::nullopt);
    setInspectingApplicationUninstall(false);
    pendingPermissionRefresh_.reset();
    setApplicationUninstallAuthorizationFeedback(std::nullopt);
    setApplicationUninstallInspection(std::nullopt, {});
    clearApplicationUninstallErrorUnlessResidual();
}

QCoro::Task<bool> ApplicationUninstallStore::selectApplicationUninstallCandidate(Uuid candidateID) {
    auto candidate = std::ranges::find(candidates_, candidateID, &InstalledApplicationCandidate::id);
    if (candidate == candidates_.end()) {
        setApplicationUninstallErrorText("application_uninstall.error.candidate_missing"_key);
        co_return false;
    }
    // The candidate is copied into the context, so the list may be replaced during the inspection
    // without leaving the iterator's element in use.
    auto inspecting = inspectApplicationUninstallTarget({*candidate, CatalogUninstallTarget{}});
    co_return co_await std::move(inspecting);
}

QCoro::Task<> ApplicationUninstallStore::acceptApplicationURLsForUninstall(std::vector<std::filesystem::path> urls) {
    // An empty drop is refused with the same message as several applications, which also makes
    // front() valid below.
    if (urls.size() != 1) {
        setApplicationUninstallErrorText("application_uninstall.error.choose_one_application"_key);
        co_return;
    }
    auto target = services_.userSelectedApplicationUninstall->makeTarget(urls.front());
    if (!target) {
        setApplicationUninstallErrorMessage(userSelectedApplicationErrorMessage(target.error()));
        co_return;
    }
    co_await inspectUserSelectedTarget(std::move(target).value());
}

// Asking has a side effect: a negative answer has already shown the installation prompt, so the
// caller only needs to stop.
bool ApplicationUninstallStore::canInspectUserSelectedApplication() {
    if (siblings_.isUserSelectedApplicationUninstallAvailable()) return true;
    siblings_.showHelperInstallationPrompt();
    return false;
}

QCoro::Task<> ApplicationUninstallStore::inspectUserSelectedApplication() {
    // Checked before the chooser opens, so the user does not pick an application that cannot be
    // inspected yet.
    if (!canInspectUserSelectedApplication()) co_return;
    auto chosen = services_.userSelectedApplicationUninstall->chooseTarget();
    // The result has two layers: an error means the choice was not usable, while a success holding
    // no target means that the user cancelled. Only the first produces a message.
    if (!chosen) {
        setApplicationUninstallErrorMessage(userSelectedApplicationErrorMessage(chosen.error()));
        co_return;
    }
    if (!*chosen) co_return;  // cancelled
    co_await inspectUserSelectedTarget(std::move(**chosen));
}

// An application of the list is inspected as such, also when it was reached through a link.
QCoro::Task<> ApplicationUninstallStore::inspectUserSelectedTarget(UserSelectedApplicationUninstallTarget target) {
    // Links are resolved on both sides, so /opt/link leading to /opt/app finds the entry listed as
    // /opt/app. The bundle identifier must agree as well.
    auto location = resolvedStandardizedPath(target.candidate.applicationPath);
    auto listed = std::ranges::find_if(candidates_, [&](const InstalledApplicationCandidate& candidate) {
        return resolvedStandardizedPath(candidate.applicationPath) == location &&
               equalIgnoringCase(candidate.bundleIdentifier, target.candidate.bundleIdentifier);
    });
    // A listed match takes the list's own candidate and leaves the bookmark behind, so the
    // inspection goes through the catalogue availability check and daemon call.
    auto context = listed != candidates_.end()
                       ? ApplicationUninstallTargetContext{*listed, CatalogUninstallTarget{}}
                       : ApplicationUninstallTargetContext{target.candidate, UserSelectedUninstallTarget{target.bookmarkData}};
    co_await inspectApplicationUninstallTarget(std::move(context));
}

bool ApplicationUninstallStore::isResidualApplicationListed() const {
    // A true result guarantees that the residual bundle identifier is set and that a candidate
    // matches it; reselectResidualApplication relies on both.
    if (residualItems_.empty() || !residualBundleIdentifier_) return false;
    return std::ranges::any_of(candidates_, [&](const InstalledApplicationCandidate& candidate) {
        return equalIgnoringCase(candidate.bundleIdentifier, *residualBundleIdentifier_);
    });
}

QCoro::Task<bool> ApplicationUninstallStore::reselectResidualApplication() {
    if (!isResidualApplicationListed()) co_return false;
    // Kept because the inspection aims the store at the new candidate, and a failure clears the
    // plan and its selection.
    auto rememberedPlan = inspection_;
    auto rememberedSelection = selection_;
    auto rememberedTarget = targetContext_;
    // The iterator is dereferenced unchecked, which holds only because the check above found a
    // match and nothing suspends in between.
    auto candidate = *std::ranges::find_if(candidates_, [&](const InstalledApplicationCandidate& listed) {
        return equalIgnoringCase(listed.bundleIdentifier, *residualBundleIdentifier_);
    });
    QPointer<ApplicationUninstallStore> alive(this);
    auto inspecting = runApplicationUninstallInspection({candidate, CatalogUninstallTarget{}});
    auto outcome = co_await std::move(inspecting);
    if (!alive) co_return false;
    if (outcome == InspectionOutcome::published) {
        // The residual results go only once a new plan has been published, so a failed attempt
        // leaves them to be tried again.
        setApplicationUninstallResidualResults({});
        setApplicationUninstallErrorMessage(std::nullopt);
        co_return true;
    }
    // A newer inspection owns the screen: what was shown before is not put back over it.
    if (outcome == InspectionOutcome::failed) {
        setApplicationUninstallTargetContext(rememberedTarget);
        setApplicationUninstallInspection(std::move(rememberedPlan), std::move(rememberedSelection));
    }
    co_return false;
}

}  // namespace velmar::app
