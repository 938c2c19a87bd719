/*
 * Holds the published state of an uninstall and tells the screens when it changes: a setter
 * compares, stores, then emits, so an equal value stays silent. The candidates, plan items and
 * residual results go through replaceRowsOneByOne, whose callbacks become row signals, followed by
 * one signal for the whole. Publishing an inspection is the central step: it brings the plan
 * items, the target, the display name, the selection and the package set in line, in that order.
 */
#include "app/uninstall/ApplicationUninstallStore.h"

#include <QPointer>

#include <algorithm>

#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/model/ApplicationRegistry.h"
#include "app/model/RowAnnouncements.h"

namespace velmar::app {

ApplicationUninstallStore::ApplicationUninstallStore(ApplicationUninstallStoreSiblings& siblings, Services services,
                                                     QObject* parent)
    : QObject(parent), siblings_(siblings), services_(std::move(services)) {
    if (!services_.userSelectedApplicationUninstall)
        services_.userSelectedApplicationUninstall = std::make_shared<UserSelectedApplicationUninstallService>();
    // Filled in here because the guide is dereferenced elsewhere without a check. Its callback
    // holds a reference to the siblings, so they have to outlive the guide.
    if (!services_.privacyAccessGuide)
        services_.privacyAccessGuide = std::make_shared<ApplicationUninstallPrivacyAccessGuide>(
            [&siblings](const std::filesystem::path& url) { siblings.revealInFileManager(url); });
    if (services_.installedApplicationsWatcher) {
        // The watcher is shared and can outlive the store; the guarded pointer turns a late notice
        // into nothing.
        QPointer<ApplicationUninstallStore> self(this);
        services_.installedApplicationsWatcher->setOnChange([self] {
            if (self) self->followInstalledApplications();
        });
    }
}

// Whoever awaits a scan hears that it will not end.
ApplicationUninstallStore::~ApplicationUninstallStore() {
    if (scanRunning_) emit applicationUninstallCandidateScanEnded();
}

void ApplicationUninstallStore::setApplicationUninstallCandidates(std::vector<InstalledApplicationCandidate> candidates) {
    if (candidates_ == candidates) return;
    // Rows are told apart by their id, so a candidate has to keep its id across lists to keep its
    // row.
    replaceRowsOneByOne(candidates_, std::move(candidates), &InstalledApplicationCandidate::id,
                        {
                            .aboutToInsert = [this](int first, int last) {
                                emit applicationUninstallCandidatesAboutToBeInserted(first, last);
                            },
                            .inserted = [this](int first, int last) { emit applicationUninstallCandidatesInserted(first, last); },
                            .aboutToRemove = [this](int row) { emit applicationUninstallCandidateAboutToBeRemoved(row); },
                            .removed = [this](int row) { emit applicationUninstallCandidateRemoved(row); },
                            .moved = [this](int from, int to) { emit applicationUninstallCandidateMoved(from, to); },
                            .changed = [this](int row) { emit applicationUninstallCandidateChanged(row); },
                        });
    emit applicationUninstallCandidatesChanged();
}

void ApplicationUninstallStore::setApplicationUninstallInspection(
    std::optional<protocol::InspectApplicationUninstallResponse> inspection, ApplicationUninstallSelection selection) {
    // An equal plan sends no row signals, yet the name, selection and package set below are still
    // renewed.
    if (inspection_ != inspection) {
        // Copied, because the inspection itself is moved into place further down. Without an
        // inspection the list is empty, which takes the rows out.
        auto items = inspection ? inspection->items : std::vector<protocol::ApplicationUninstallPlanItem>{};
        replaceRowsOneByOne(planItems_, std::move(items), &protocol::ApplicationUninstallPlanItem::id,
                            {
                                .aboutToInsert = [this](int first, int last) {
                                    emit applicationUninstallPlanItemsAboutToBeInserted(first, last);
                                },
                                .inserted = [this](int first, int last) {
                                    emit applicationUninstallPlanItemsInserted(first, last);
                                },
                                .aboutToRemove = [this](int row) { emit applicationUninstallPlanItemAboutToBeRemoved(row); },
                                .removed = [this](int row) { emit applicationUninstallPlanItemRemoved(row); },
                                .moved = [this](int from, int to) { emit applicationUninstallPlanItemMoved(from, to); },
                                .changed = [this](int row) { emit applicationUninstallPlanItemChanged(row); },
                            });
        // Stored after the rows: during the row signals inspection_ is still the earlier plan, and
        // the two agree again when applicationUninstallInspectionChanged is emitted.
        inspection_ = std::move(inspection);
        emit applicationUninstallInspectionChanged();
    }
    // A plan that arrives without a target names its catalog candidate as one.
    if (inspection_ && !targetContext_) {
        const auto& application = inspection_->application;
        // The path has to be equal, the identifier only apart from case: "org.Example.App" matches
        // "org.example.app" at the same path, while a copy in another folder does not.
        auto candidate = std::ranges::find_if(candidates_, [&](const InstalledApplicationCandidate& listed) {
            return listed.applicationPath == application.applicationPath &&
                   equalIgnoringCase(listed.bundleIdentifier, application.bundleIdentifier);
        });
        // A plan whose application is not listed leaves the target unset.
        if (candidate != candidates_.end())
            setApplicationUninstallTargetContext(ApplicationUninstallTargetContext{*candidate, CatalogUninstallTarget{}});
    }
    // Stays none without a plan or a resolver, which also clears the name of the plan before.
    std::optional<std::string> name;
    if (inspection_ && services_.displayNameResolver)
        name = services_.displayNameResolver->resolve(inspection_->application.applicationPath, language());
    setApplicationUninstallLocalizedDisplayName(std::move(name));
    setSelectedApplicationUninstallItemIDs(std::move(selection));
    refreshApplicationUninstallPackageSet();
}

void ApplicationUninstallStore::setApplicationUninstallResidualResults(std::vector<ApplicationUninstallItemResult> results) {
    // Without a plan on screen the results are published with neither paths nor an application.
    publishApplicationUninstallResiduals(std::move(results), inspection_ ? &*inspection_ : nullptr);
}

void ApplicationUninstallStore::publishApplicationUninstallResiduals(
    std::vector<ApplicationUninstallItemResult> results, const protocol::InspectApplicationUninstallResponse* plan) {
    std::map<std::string, std::string> paths;
    std::optional<std::string> bundleIdentifier;
    // An empty list leaves the paths and the identifier empty even when a plan is given, so
    // clearing the results clears all three.
    if (!results.empty() && plan) {
        for (const auto& result : results) {
            // A result whose item the plan lacks gets no path: with plan items a and b and results
            // b and c, only b is entered.
            auto item = std::ranges::find(plan->items, result.itemID, &ApplicationUninstallPlanItem::id);
            if (item != plan->items.end()) paths[result.itemID] = item->path;
        }
        bundleIdentifier = plan->application.bundleIdentifier;
    }
    // Compared before the moves below empty the new values. A difference in the paths or the
    // identifier alone is enough for the signal.
    bool changed = residualItems_ != results || residualPaths_ != paths || residualBundleIdentifier_ != bundleIdentifier;
    replaceRowsOneByOne(residualItems_, std::move(results), &ApplicationUninstallItemResult::itemID,
                        {
                            .aboutToInsert = [this](int first, int last) {
                                emit applicationUninstallResidualItemsAboutToBeInserted(first, last);
                            },
                            .inserted = [this](int first, int last) { emit applicationUninstallResidualItemsInserted(first, last); },
                            .aboutToRemove = [this](int row) { emit applicationUninstallResidualItemAboutToBeRemoved(row); },
                            .removed = [this](int row) { emit applicationUninstallResidualItemRemoved(row); },
                            .moved = [this](int from, int to) { emit applicationUninstallResidualItemMoved(from, to); },
                            .changed = [this](int row) { emit applicationUninstallResidualItemChanged(row); },
                        });
    // The paths and the identifier follow the rows, so the three belong together only once the
    // final signal is sent, not during the row signals.
    residualPaths_ = std::move(paths);
    residualBundleIdentifier_ = std::move(bundleIdentifier);
    if (changed) emit applicationUninstallResidualResultsChanged();
}

void ApplicationUninstallStore::setSelectedApplicationUninstallItemIDs(ApplicationUninstallSelection selection) {
    if (selection_ == selection) return;
    selection_ = std::move(selection);
    emit selectedApplicationUninstallItemIDsChanged();
}

void ApplicationUninstallStore::setApplicationUninstallErrorMessage(std::optional<std::string> message) {
    // Counted before the comparison, so the same text told twice raises the counter by two but
    // signals once. Clearing the message does not count.
    if (message) ++errorMessagesSet_;
    if (errorMessage_ == message) return;
    errorMessage_ = std::move(message);
    emit applicationUninstallErrorMessageChanged();
}

// The residual panel's message stays while its results are listed.
void ApplicationUninstallStore::clearApplicationUninstallErrorUnlessResidual() {
    if (residualItems_.empty()) setApplicationUninstallErrorMessage(std::nullopt);
}

void ApplicationUninstallStore::setInspectingApplicationUninstall(bool inspecting) {
    if (inspecting_ == inspecting) return;
    // Stored before the signal, so that a slot asking isBusy() gets the new state.
    inspecting_ = inspecting;
    emit inspectingApplicationUninstallChanged();
}

void ApplicationUninstallStore::setQuittingApplicationForUninstall(bool quitting) {
    if (quitting_ == quitting) return;
    quitting_ = quitting;
    emit quittingApplicationForUninstallChanged();
}

// While this is set, resumeApplicationUninstallAfterPermissionGrant inspects nothing, so it does
// not replace the plan being executed.
void ApplicationUninstallStore::setExecutingApplicationUninstall(bool executing) {
    if (executing_ == executing) return;
    executing_ = executing;
    emit executingApplicationUninstallChanged();
}

}  // namespace velmar::app
