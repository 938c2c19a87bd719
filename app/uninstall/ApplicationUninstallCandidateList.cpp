/*
 * Publishes the list of uninstall candidates and adds the sizes that are counted for it in the
 * background. Publishing raises a size generation, which makes a count still under way drop its
 * result, so a new count has to start after the list it belongs to is published. The finished
 * count is merged into the current list by candidate id. Across two scans, sizes, ids and names
 * are carried over by path and bundle identifier instead.
 */
#include <QPointer>
#include <algorithm>
#include <map>
#include <utility>

#include "app/catalog/ApplicationDisplayOrder.h"
#include "app/model/ApplicationRegistry.h"
#include "app/uninstall/ApplicationUninstallStore.h"

namespace velmar::app {
namespace {

// One installed bundle across two scans, whose candidate ids differ.
using SizeIdentity = std::pair<std::string, std::string>;

// Identifiers that differ just in letter case give one key, so "Org.App" and "org.app" at the same
// path share it. Two copies in different folders stay apart and keep their own sizes.
SizeIdentity sizeIdentity(const InstalledApplicationCandidate& candidate) {
    return {resolvedStandardizedPath(candidate.applicationPath).string(), lowerCased(candidate.bundleIdentifier)};
}

// A set, because the naming in the background may re-sort the list while its sizes are counted;
// the same members in another order still count as the same list.
std::unordered_set<Uuid> candidateIDs(const std::vector<InstalledApplicationCandidate>& candidates) {
    std::unordered_set<Uuid> ids;
    for (const auto& candidate : candidates) ids.insert(candidate.id);
    return ids;
}

}  // namespace

void ApplicationUninstallStore::setCalculatingApplicationUninstallCandidateSizes(bool calculating) {
    if (calculatingSizes_ == calculating) return;
    calculatingSizes_ = calculating;
    emit calculatingApplicationUninstallCandidateSizesChanged();
}

void ApplicationUninstallStore::publishApplicationUninstallCandidates(
    std::vector<InstalledApplicationCandidate> candidates, bool localize) {
    // Raised before the flag is reset: an older count sees the new number and leaves without
    // touching the flag, so it has to be lowered here.
    ++sizeGeneration_;
    setCalculatingApplicationUninstallCandidateSizes(false);
    // This naming runs on the calling thread. A caller that passes false keeps its own order and
    // names the rows itself, as the scan does in the background.
    if (localize && services_.displayNameResolver)
        candidates = localizeApplicationUninstallCandidates(std::move(candidates), *services_.displayNameResolver,
                                                            language());
    if (localize) sortInCandidateDisplayOrder(candidates);
    setApplicationUninstallCandidates(std::move(candidates));
    // The list is set before the state turns to loaded, so whoever reacts to the signal already
    // finds the new rows.
    if (loadState_ != ApplicationUninstallCandidateLoadState::loaded) {
        loadState_ = ApplicationUninstallCandidateLoadState::loaded;
        emit applicationUninstallCandidateLoadStateChanged();
    }
}

// expectedIDs are the ids of the whole published list when just some rows need a size. With 40
// rows published and 3 unsized, candidates holds the 3 and expectedIDs the 40; without the second
// argument the 3 would be compared with the 40 and the sizes dropped.
void ApplicationUninstallStore::calculateApplicationUninstallCandidateSizes(
    std::vector<InstalledApplicationCandidate> candidates, std::optional<std::unordered_set<Uuid>> expectedIDs) {
    if (candidates.empty() || !services_.installedApplicationCatalog) return;
    auto expected = expectedIDs ? std::move(*expectedIDs) : candidateIDs(candidates);
    setCalculatingApplicationUninstallCandidateSizes(true);
    // Not awaited: the list stays usable while its sizes are counted.
    countApplicationUninstallCandidateSizes(std::move(candidates), std::move(expected), sizeGeneration_);
}

QCoro::Task<> ApplicationUninstallStore::countApplicationUninstallCandidateSizes(
    std::vector<InstalledApplicationCandidate> candidates, std::unordered_set<Uuid> expectedIDs, int generation) {
    QPointer<ApplicationUninstallStore> alive(this);
    auto catalog = services_.installedApplicationCatalog;
    auto counting = catalog->calculateSizes(std::move(candidates));
    auto sizes = co_await std::move(counting);
    // A list published meanwhile has its own count, or none.
    if (!alive || generation != sizeGeneration_) co_return;
    if (candidateIDs(candidates_) != expectedIDs) co_return;
    // Starts from the list as it is now, so names localized during the count survive. A row the
    // catalog returned no size for keeps what it had.
    auto updated = candidates_;
    for (auto& candidate : updated)
        if (auto size = sizes.find(candidate.id); size != sizes.end()) candidate.byteCount = size->second;
    setApplicationUninstallCandidates(std::move(updated));
    setCalculatingApplicationUninstallCandidateSizes(false);
}

std::vector<InstalledApplicationCandidate> ApplicationUninstallStore::knownApplicationUninstallCandidateSizes(
    std::vector<InstalledApplicationCandidate> candidates, const std::vector<InstalledApplicationCandidate>& earlier) {
    if (candidates.empty()) return candidates;
    std::map<SizeIdentity, std::uint64_t> known;
    // The first sized row of an identity wins, since emplace does not overwrite.
    for (const auto& candidate : earlier)
        if (candidate.byteCount) known.emplace(sizeIdentity(candidate), *candidate.byteCount);
    for (auto& candidate : candidates) {
        if (candidate.byteCount) continue;
        if (auto size = known.find(sizeIdentity(candidate)); size != known.end()) candidate.byteCount = size->second;
    }
    return candidates;
}

std::vector<InstalledApplicationCandidate> ApplicationUninstallStore::keptApplicationUninstallCandidateRows(
    std::vector<InstalledApplicationCandidate> candidates, const std::vector<InstalledApplicationCandidate>& earlier) {
    // The pointers lead into earlier, which must stay unchanged until the loop below is done.
    std::map<SizeIdentity, const InstalledApplicationCandidate*> rows;
    for (const auto& candidate : earlier) rows.emplace(sizeIdentity(candidate), &candidate);
    for (auto& candidate : candidates) {
        auto row = rows.find(sizeIdentity(candidate));
        // A newly installed bundle keeps the id and name of its scan; a row that is no longer
        // scanned simply drops out.
        if (row == rows.end()) continue;
        const auto& earlierRow = *row->second;
        // With the earlier id, an action on a row that was shown before the rescan still finds it.
        candidate.id = earlierRow.id;
        // Its name in the interface language, while the bundle names itself as before.
        if (earlierRow.originalName == candidate.originalName) candidate.name = earlierRow.name;
        // What it told of its package now (set up since, say) is taken; a size only of the same
        // version, since another may have replaced it in place.
        if (!candidate.byteCount && earlierRow.version == candidate.version) candidate.byteCount = earlierRow.byteCount;
    }
    return candidates;
}

}  // namespace velmar::app
