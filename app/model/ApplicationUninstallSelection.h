#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/RawValues.h"
#include "app/model/TextKey.h"
#include "helper/protocol/UninstallMessages.h"

// What the uninstall screens and the store share about an uninstall plan: which items an
// execution removes, the tri-state selection of the outline's groups, what an execution
// left behind, and how candidates and paths are shown. Nothing here keeps state.
namespace velmar::app {

using protocol::ApplicationUninstallItemKind;
using protocol::ApplicationUninstallItemResult;
using protocol::ApplicationUninstallPlanItem;

// Plan item identifiers the user selected.
using ApplicationUninstallSelection = std::set<std::string>;

// One installed application offered for uninstalling.
// The package a bundle made from a system desktop entry came with, as the bundle names it.
struct ApplicationPackage {
    std::string system{};  // "dpkg", "flatpak" or "snap"
    std::string name{};
    std::string version{};
    std::optional<std::uint64_t> installedKiB{};  // as the package database counts it

    bool operator==(const ApplicationPackage&) const = default;
};

// Where a candidate's program came from: a bundle of its own, or a system desktop entry whose
// program a package system installed (or someone placed by hand: no package).
struct ApplicationOrigin {
    bool isSystemEntry = false;
    std::optional<ApplicationPackage> package{};
    // The package of the program itself where it is another than its entry's ("vim" beside
    // "vim-common"): both go.
    std::optional<ApplicationPackage> programPackage{};
    // The packages the system's alternatives may take its program from, where several can
    // ("gvim": vim-gtk3, vim-motif); empty where the program's package alone provides it.
    std::vector<std::string> programProviders{};

    bool operator==(const ApplicationOrigin&) const = default;

    // The packages an uninstall removes: the entry's, then the program's.
    std::vector<ApplicationPackage> packages() const;
    // Whether removing these packages (of `system`) takes this application away: its entry's
    // package goes, or its program's with every package that could provide the program.
    bool isTakenAwayBy(const std::string& system, const std::vector<std::string>& removed) const;
};

struct InstalledApplicationCandidate {
    Uuid id{};
    std::string applicationPath{};  // of the bundle
    std::string name{};             // display name
    std::string originalName{};     // the bundle's own name
    std::string bundleIdentifier{};
    std::string version{};
    std::optional<std::uint64_t> byteCount{};
    ApplicationOrigin origin{};

    bool operator==(const InstalledApplicationCandidate&) const = default;
};

// What removing an application takes from the disk: its bundle and, for a program a package
// installed, that package as the package database counts it. None while the bundle's size, or
// the package's, is unknown (or the sum does not fit in 64 bits).
std::optional<std::uint64_t> applicationRemovalByteCount(const ApplicationOrigin& origin,
                                                         std::optional<std::uint64_t> bundleByteCount);
// The same removal with the whole set of packages the package system told in place of the
// program's own: `removalByteCount` (as above) less the program's packages, plus the set's
// installed size (KiB). None where one of them is unknown.
std::optional<std::uint64_t> packageSetRemovalByteCount(const ApplicationOrigin& origin,
                                                        std::optional<std::uint64_t> removalByteCount,
                                                        std::optional<std::uint64_t> setInstalledKiB);

// The groups of the item outline.
enum class ApplicationUninstallItemGroup { application, exactData, accountData, sharedAndSpecialData };

// The check state of a group's box.
enum class ApplicationUninstallGroupSelection { none, partial, all };

// A row of the list of items an uninstall could not remove.
struct ApplicationUninstallResidualDisplayItem {
    std::string itemID{};  // also the row's identity
    ApplicationUninstallItemKind kind = ApplicationUninstallItemKind::application;
    std::optional<std::string> path{};

    bool operator==(const ApplicationUninstallResidualDisplayItem&) const = default;
};

// The bundle itself; account data (mail and browser profiles, whatever their kind); items not
// selected by default and the shared kinds (group containers, developer-tool data); the rest.
ApplicationUninstallItemGroup applicationUninstallItemGroup(const ApplicationUninstallPlanItem& item);

// The key of the text that names an item kind.
TextKey titleKey(ApplicationUninstallItemKind kind);

struct ApplicationUninstallRemoval {
    std::size_t count = 0;
    // None when a removed item has no size, or the sum does not fit in 64 bits.
    std::optional<std::uint64_t> totalByteCount = 0;

    bool operator==(const ApplicationUninstallRemoval&) const = default;
};

// The application item always, and every selected item.
ApplicationUninstallRemoval applicationUninstallItemsToRemove(const std::vector<ApplicationUninstallPlanItem>& items,
                                                              const ApplicationUninstallSelection& selection);
bool applicationUninstallPlanHasResidualItems(const std::vector<ApplicationUninstallPlanItem>& items);
// Whether a selected item, of any kind, could only be measured with Full Disk Access.
bool applicationUninstallSelectionRequiresDiskAccess(const std::vector<ApplicationUninstallPlanItem>& items,
                                                     const ApplicationUninstallSelection& selection);

// Over the selectable (non-application) items of one group.
ApplicationUninstallGroupSelection applicationUninstallGroupSelectionState(
    const std::vector<ApplicationUninstallPlanItem>& groupItems, const ApplicationUninstallSelection& selection);
// A click on the group's box: all selected clears the group, anything else selects it
// whole; other groups' identifiers are kept.
ApplicationUninstallSelection toggledApplicationUninstallGroupSelection(
    const std::vector<ApplicationUninstallPlanItem>& groupItems, const ApplicationUninstallSelection& selection);

// Results of items other than the application that were not removed, in order.
std::vector<ApplicationUninstallItemResult> applicationUninstallResidualResults(
    const std::vector<ApplicationUninstallItemResult>& results);
std::vector<ApplicationUninstallResidualDisplayItem> applicationUninstallResidualDisplayItems(
    const std::vector<ApplicationUninstallItemResult>& results, const std::map<std::string, std::string>& pathsByItemID);

// Candidates whose name, original name, bundle file name or bundle identifier contains the
// trimmed search text, ignoring case; all of them for an empty search.
std::vector<InstalledApplicationCandidate> filteredApplicationUninstallCandidates(
    const std::vector<InstalledApplicationCandidate>& candidates, std::string_view searchText);

// A path as the outline shows it: "~" for the home folder and what lies below it, after
// both are standardized ("~" expanded, "//", "." and ".." removed); a sandbox container's
// home stands for the real home.
std::string abbreviatedHomePath(std::string_view path, std::string_view home);

}  // namespace velmar::app

template <>
struct velmar::protocol::WireNames<velmar::app::ApplicationUninstallItemGroup> {
    static constexpr std::array<std::string_view, 4> names{"application", "exactData", "accountData",
                                                           "sharedAndSpecialData"};
};
