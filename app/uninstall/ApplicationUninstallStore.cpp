#include "app/uninstall/ApplicationUninstallStore.h"

#include "app/model/RowAnnouncements.h"

namespace velmar::app {

ApplicationUninstallStore::ApplicationUninstallStore(ApplicationUninstallStoreSiblings& siblings, Services services,
                                                     QObject* parent)
    : QObject(parent), siblings_(siblings), services_(std::move(services)) {
    if (!services_.applicationUninstallPlanning)
        services_.applicationUninstallPlanning = std::make_shared<UnavailableApplicationUninstallPlanning>();
}

void ApplicationUninstallStore::setApplicationUninstallCandidates(std::vector<InstalledApplicationCandidate> candidates) {
    if (candidates_ == candidates) return;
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
    std::optional<protocol::InspectApplicationUninstallResponse> inspection) {
    if (inspection_ != inspection) {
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
        inspection_ = std::move(inspection);
        emit applicationUninstallInspectionChanged();
    }
    relocalizeApplicationUninstallNames();
}

}  // namespace velmar::app
