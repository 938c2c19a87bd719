// The texts of the uninstall, and the guard that keeps an application with clones: removing
// it would leave clones whose content can no longer be upgraded from it.
#include <algorithm>

#include "app/model/ApplicationRegistry.h"
#include "app/uninstall/ApplicationUninstallStore.h"

namespace velmar::app {

std::string ApplicationUninstallStore::applicationUninstallText(TextKey key, const TextArguments& arguments) const {
    return siblings_.localizedText(key, arguments);
}

// Collects the clones made from an application, comparing bundle identifiers without regard to
// case. An empty result is what lets an uninstall go on.
std::vector<CloneProfile> ApplicationUninstallStore::clonesOfApplication(const std::string& bundleIdentifier) const {
    const auto& applications = siblings_.registeredApplications();
    std::vector<CloneProfile> found;
    for (const auto& clone : siblings_.cloneProfiles()) {
        std::optional<std::string> source = clone.sourceApplicationBundleIdentifier;
        // A clone that stores no source identifier is traced through the registered application it
        // refers to. If that is not registered either, the clone has no identifier to compare and
        // is left out.
        if (!source) {
            auto application = std::ranges::find(applications, clone.sourceApplicationID, &ApplicationDescriptor::id);
            if (application != applications.end()) source = application->bundleIdentifier;
        }
        if (source && equalIgnoringCase(*source, bundleIdentifier)) found.push_back(clone);
    }
    return found;
}

// Asked twice in an uninstall: before it starts, and again once the application has quit, since a
// clone may have been made during that wait. A refusal sets the error text itself, so callers just
// return.
bool ApplicationUninstallStore::requireNoRetainedClones(const std::string& bundleIdentifier) {
    if (clonesOfApplication(bundleIdentifier).empty()) return true;
    setApplicationUninstallErrorText("application_uninstall.clones_retained.detail"_key);
    return false;
}

// ---- The rows' actions ----

void ApplicationUninstallStore::revealApplicationUninstallItem(const std::string& itemID) {
    if (!inspection_) return;
    // The path comes from the inspected plan, not from the caller; an id the plan does not hold
    // does nothing.
    auto item = std::ranges::find(inspection_->items, itemID, &ApplicationUninstallPlanItem::id);
    if (item != inspection_->items.end()) siblings_.revealInFileManager(item->path);
}

// An id that is no longer in the list counts as not opened and shows the same failure toast as a
// failed launch. A successful launch clears the toast.
QCoro::Task<bool> ApplicationUninstallStore::launchUninstallCandidate(Uuid candidateID) {
    auto candidate = std::ranges::find(candidates_, candidateID, &InstalledApplicationCandidate::id);
    bool opened = false;
    if (candidate != candidates_.end()) {
        QPointer<ApplicationUninstallStore> alive(this);
        // The iterator is used up to here and not after the wait, during which a rescan may
        // replace candidates_ and invalidate it.
        auto opening = siblings_.openApplicationBundle(candidate->applicationPath);
        opened = co_await std::move(opening);
        if (!alive) co_return opened;
    }
    siblings_.setToast(opened ? std::nullopt
                              : std::optional(Toast::failure(applicationUninstallText("toast.application_unavailable"_key))));
    co_return opened;
}

// Leftovers are looked up in their own map, so they can be revealed without the inspection they
// came from.
void ApplicationUninstallStore::revealApplicationUninstallResidualItem(const std::string& itemID) {
    auto path = residualPaths_.find(itemID);
    if (path != residualPaths_.end()) siblings_.revealInFileManager(path->second);
}

// The error goes with the leftovers: after a partial uninstall it tells of them, and would
// otherwise outlast them.
void ApplicationUninstallStore::dismissApplicationUninstallResiduals() {
    setApplicationUninstallResidualResults({});
    setApplicationUninstallErrorMessage(std::nullopt);
}

void ApplicationUninstallStore::revealApplicationUninstallCandidate(Uuid candidateID) {
    auto candidate = std::ranges::find(candidates_, candidateID, &InstalledApplicationCandidate::id);
    if (candidate != candidates_.end()) siblings_.revealInFileManager(candidate->applicationPath);
}

}  // namespace velmar::app
