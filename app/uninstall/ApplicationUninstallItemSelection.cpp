// The plan items the uninstall removes besides the application, and carrying that choice
// over to the next plan of the same application by kind and path (item identifiers are the
// plan's own).
#include <QPointer>
#include <algorithm>
#include <set>

#include "app/model/ApplicationRegistry.h"
#include "app/uninstall/ApplicationUninstallStore.h"

namespace velmar::app {
namespace {

using SelectionIdentity = std::pair<ApplicationUninstallItemKind, std::string>;

}  // namespace

void ApplicationUninstallStore::setApplicationUninstallItemSelection(const std::string& itemID, bool selected) {
    if (!inspection_) return;
    auto item = std::ranges::find(inspection_->items, itemID, &ApplicationUninstallPlanItem::id);
    if (item == inspection_->items.end() || item->kind == ApplicationUninstallItemKind::application) return;
    auto selection = selection_;
    if (selected)
        selection.insert(itemID);
    else
        selection.erase(itemID);
    setSelectedApplicationUninstallItemIDs(std::move(selection));
}

void ApplicationUninstallStore::applyApplicationUninstallItemSelection(
    const std::vector<ApplicationUninstallPlanItem>& groupItems) {
    setSelectedApplicationUninstallItemIDs(toggledApplicationUninstallGroupSelection(groupItems, selection_));
}

QCoro::Task<bool> ApplicationUninstallStore::refreshApplicationUninstallInspection() {
    if (!inspection_) co_return false;
    auto rememberedPlan = *inspection_;
    auto rememberedSelection = selection_;
    auto rememberedTarget = targetContext_;
    std::set<SelectionIdentity> selected;
    for (const auto& item : rememberedPlan.items)
        if (rememberedSelection.contains(item.id)) selected.emplace(item.kind, item.path);

    auto target = targetContext_;
    if (!target) {
        const auto& application = rememberedPlan.application;
        auto listed = std::ranges::find_if(candidates_, [&](const InstalledApplicationCandidate& candidate) {
            return candidate.applicationPath == application.applicationPath &&
                   equalIgnoringCase(candidate.bundleIdentifier, application.bundleIdentifier);
        });
        if (listed == candidates_.end()) co_return false;
        target = ApplicationUninstallTargetContext{*listed, CatalogUninstallTarget{}};
    }
    QPointer<ApplicationUninstallStore> alive(this);
    auto inspecting = runApplicationUninstallInspection(std::move(*target));
    auto outcome = co_await std::move(inspecting);
    if (!alive) co_return false;
    if (outcome != InspectionOutcome::published) {
        // Superseded: the newer inspection (or a dismissal) owns the screen, and the older
        // plan is not put back over it.
        if (outcome == InspectionOutcome::failed) {
            setApplicationUninstallTargetContext(std::move(rememberedTarget));
            setApplicationUninstallInspection(std::move(rememberedPlan), std::move(rememberedSelection));
        }
        co_return false;
    }
    if (!inspection_) co_return true;
    // Items that appeared meanwhile start unselected, whatever the daemon suggests.
    ApplicationUninstallSelection carried;
    for (const auto& item : inspection_->items)
        if (selected.contains({item.kind, item.path})) carried.insert(item.id);
    auto plan = inspection_;
    setApplicationUninstallInspection(std::move(plan), std::move(carried));
    co_return true;
}

}  // namespace velmar::app
