/*
 * Turns an uninstall plan and the set of ticked item ids into what the user is shown: the group of
 * each item, the state of a group's box, the count and bytes that would go, and what was left
 * behind afterwards. The functions keep no state between calls; a changed selection is returned as
 * a new set. Sizes are optional throughout, and an unknown part or an overflow makes the sum
 * unknown instead of too small. The rest filters candidates by search text, answers questions
 * about an application's packages and shortens paths for display.
 */
#include "app/model/ApplicationUninstallSelection.h"

#include <algorithm>
#include <functional>
#include <limits>

#include <pwd.h>
#include <unistd.h>

#include <QString>

#include "app/model/ApplicationUninstallItemNesting.h"
#include "app/model/Bundle.h"
#include "app/model/QtText.h"
#include "helper/protocol/TextNormalization.h"

namespace velmar::app {

namespace {

using protocol::ApplicationUninstallItemSizeState;

// In the order of the kinds.
constexpr std::array<TextKey, protocol::caseCount<ApplicationUninstallItemKind>()> kindTitleKeys{
    "common.application"_key,
    "application_uninstall.item.container"_key,
    "application_uninstall.item.preference"_key,
    "application_uninstall.item.preference_by_host"_key,
    "application_uninstall.item.cache"_key,
    "application_uninstall.item.log"_key,
    "application_uninstall.item.cookie"_key,
    "application_uninstall.item.saved_state"_key,
    "application_uninstall.item.http_storage"_key,
    "application_uninstall.item.web_kit"_key,
    "application_uninstall.item.application_script"_key,
    "application_uninstall.item.application_support"_key,
    "application_uninstall.item.group_container"_key,
    "application_uninstall.item.chrome_data"_key,
    "application_uninstall.item.xcode_data"_key,
};

bool isApplication(const ApplicationUninstallPlanItem& item) {
    return item.kind == ApplicationUninstallItemKind::application;
}

// Identifiers of the items a group's box selects.
std::set<std::string> selectableIDs(const std::vector<ApplicationUninstallPlanItem>& items) {
    // A set, so an id that occurs twice counts once when the group's state compares numbers. The
    // application has no place in it: its removal does not depend on a box.
    std::set<std::string> ids;
    for (const auto& item : items)
        if (!isApplication(item)) ids.insert(item.id);
    return ids;
}


// An empty user means the current one: HOME first, then the user database. The result is empty
// where no home is found, which leaves the "~" in the path unexpanded.
std::string homeOf(std::string_view user) {
    if (user.empty()) {
        if (const char* home = std::getenv("HOME"); home && *home) return home;
        if (const passwd* entry = getpwuid(getuid())) return entry->pw_dir;
        return {};
    }
    // The lookup's result lies in storage that the next lookup may overwrite, so the folder is
    // copied into a string before returning.
    const passwd* entry = getpwnam(std::string(user).c_str());
    return entry ? entry->pw_dir : std::string();
}

// "~" and "~user" expanded; "//" and "." removed; ".." resolved in an absolute path; no
// trailing separator.
std::string standardizedPath(std::string_view path) {
    std::string expanded(path);
    if (path.starts_with('~')) {
        std::size_t slash = path.find('/');
        // The name between "~" and the first slash: in "~ann/x" the slash is at 4, so 3 characters
        // from position 1 give "ann". For "~/x" the name is empty.
        std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
        std::string home = homeOf(user);
        if (!home.empty()) expanded = home + std::string(slash == std::string_view::npos ? "" : path.substr(slash));
    }
    bool absolute = expanded.starts_with('/');
    // The components are views into `expanded`, which must stay unchanged until they are joined.
    // With home "/home/ann", "~/a//b/../c/" becomes home, ann, a, c and ends as "/home/ann/a/c".
    std::vector<std::string_view> components;
    std::string_view rest(expanded);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty() || component == ".") continue;
        // At the root there is nothing to drop, so "/.." gives "/". In a relative path ".." is
        // kept like any other component, since what it leads to is not known.
        if (component == ".." && absolute) {
            if (!components.empty()) components.pop_back();
            continue;
        }
        components.push_back(component);
    }
    std::string standardized = absolute ? "/" : "";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) standardized += '/';
        standardized += components[i];
    }
    // Only a relative path can come out empty, such as "."; it is then returned as it was.
    return standardized.empty() ? expanded : standardized;
}

}  // namespace

// The order of the tests decides: a group container with account data belongs to the account data,
// and an item of an otherwise ordinary kind moves to the shared and special data when the plan
// does not tick it by default.
ApplicationUninstallItemGroup applicationUninstallItemGroup(const ApplicationUninstallPlanItem& item) {
    if (isApplication(item)) return ApplicationUninstallItemGroup::application;
    if (item.risk == protocol::ApplicationUninstallItemRisk::accountData) return ApplicationUninstallItemGroup::accountData;
    if (!item.isSelectedByDefault || item.kind == ApplicationUninstallItemKind::groupContainer ||
        item.kind == ApplicationUninstallItemKind::chromeData || item.kind == ApplicationUninstallItemKind::xcodeData)
        return ApplicationUninstallItemGroup::sharedAndSpecialData;
    return ApplicationUninstallItemGroup::exactData;
}

// The kind's value is the position in the table, so a new kind needs its title at the same place
// there.
TextKey titleKey(ApplicationUninstallItemKind kind) { return kindTitleKeys[static_cast<std::size_t>(kind)]; }

// Adds the packages' installed sizes to the bundle's: 1000 bytes and one package of 3 KiB give
// 1000 + 3072 = 4072.
std::optional<std::uint64_t> applicationRemovalByteCount(const ApplicationOrigin& origin,
                                                         std::optional<std::uint64_t> bundleByteCount) {
    // Without `package` the bundle's count stands alone, and an unknown count stays unknown.
    if (!bundleByteCount || !origin.package) return bundleByteCount;
    std::uint64_t total = *bundleByteCount;
    for (const auto& package : origin.packages()) {
        std::uint64_t packageBytes = 0;
        if (!package.installedKiB || __builtin_mul_overflow(*package.installedKiB, 1024u, &packageBytes) ||
            __builtin_add_overflow(packageBytes, total, &total))
            return std::nullopt;
    }
    return total;
}

// Replaces the origin's own packages in a removal count by a whole set of packages: the count from
// applicationRemovalByteCount less each package's size, plus the set's. With 4072 bytes, a package
// of 3 KiB and a set of 10 KiB that is 4072 - 3072 + 10240 = 11240.
std::optional<std::uint64_t> packageSetRemovalByteCount(const ApplicationOrigin& origin,
                                                        std::optional<std::uint64_t> removalByteCount,
                                                        std::optional<std::uint64_t> setInstalledKiB) {
    if (!removalByteCount || !setInstalledKiB) return std::nullopt;
    std::uint64_t bundle = *removalByteCount, set = 0;
    // These must be the same packages and sizes that went into the count. A difference below zero
    // shows that they were not, and the result is unknown.
    for (const auto& package : origin.packages()) {
        std::uint64_t packageBytes = 0;
        if (!package.installedKiB || __builtin_mul_overflow(*package.installedKiB, 1024u, &packageBytes) ||
            __builtin_sub_overflow(bundle, packageBytes, &bundle))
            return std::nullopt;
    }
    if (__builtin_mul_overflow(*setInstalledKiB, 1024u, &set) || __builtin_add_overflow(bundle, set, &bundle))
        return std::nullopt;
    return bundle;
}

ApplicationUninstallRemoval applicationUninstallItemsToRemove(const std::vector<ApplicationUninstallPlanItem>& items,
                                                              const ApplicationUninstallSelection& selection) {
    ApplicationUninstallRemoval removal;
    const auto nesting = ApplicationUninstallItemNesting::of(items);
    // The application goes whether or not its id is in the selection.
    auto goes = [&](std::size_t index) { return isApplication(items[index]) || selection.contains(items[index].id); };
    // What goes of one item: all of it where it goes itself, but what of it stays (an unticked
    // item inside it, less what goes of that); else what goes of the items inside it. Every
    // byte once; none where a size it needs is unknown.
    std::function<std::optional<std::uint64_t>(std::size_t)> taken = [&](std::size_t index) -> std::optional<std::uint64_t> {
        std::uint64_t total = 0;
        // An item that stays has no need of its own size: only the items inside it can add bytes,
        // and with none the answer is 0.
        if (!goes(index)) {
            for (auto child : nesting.children[index]) {
                auto inner = taken(child);
                if (!inner || __builtin_add_overflow(total, *inner, &total)) return std::nullopt;
            }
            return total;
        }
        if (!items[index].byteCount) return std::nullopt;
        total = *items[index].byteCount;
        for (auto child : nesting.children[index]) {
            if (goes(child)) continue;
            auto inner = taken(child);
            if (!items[child].byteCount || !inner) return std::nullopt;
            // A ticked item of 100 bytes holds an unticked one of 30, in which a ticked one of 10
            // goes: 30 - 10 = 20 bytes stay and 80 go. Sizes may disagree with one another, so
            // each subtraction is capped and cannot wrap below zero.
            const auto kept = *items[child].byteCount - std::min(*inner, *items[child].byteCount);
            total -= std::min(kept, total);
        }
        return total;
    };
    for (std::size_t index = 0; index < items.size(); ++index) {
        if (goes(index)) ++removal.count;
        // Nested items reach the total through the outermost item that holds them; adding them
        // here too would count them twice. Once the total is unknown it stays so, while the count
        // goes on.
        if (nesting.parent[index] || !removal.totalByteCount) continue;
        auto bytes = taken(index);
        if (!bytes || __builtin_add_overflow(*removal.totalByteCount, *bytes, &*removal.totalByteCount))
            removal.totalByteCount.reset();
    }
    return removal;
}

bool applicationUninstallPlanHasResidualItems(const std::vector<ApplicationUninstallPlanItem>& items) {
    for (const auto& item : items)
        if (!isApplication(item)) return true;
    return false;
}

bool applicationUninstallSelectionRequiresDiskAccess(const std::vector<ApplicationUninstallPlanItem>& items,
                                                     const ApplicationUninstallSelection& selection) {
    // An item nobody ticked asks for no access, even if its size could not be read without it.
    for (const auto& item : items)
        if (selection.contains(item.id) && item.sizeState == ApplicationUninstallItemSizeState::diskAccessRequired)
            return true;
    return false;
}

ApplicationUninstallGroupSelection applicationUninstallGroupSelectionState(
    const std::vector<ApplicationUninstallPlanItem>& groupItems, const ApplicationUninstallSelection& selection) {
    auto selectable = selectableIDs(groupItems);
    std::size_t selected = 0;
    for (const auto& id : selectable)
        if (selection.contains(id)) ++selected;
    // Tested before the comparison with the full number, so a group with nothing to select is
    // `none` and not `all`.
    if (selected == 0) return ApplicationUninstallGroupSelection::none;
    return selected == selectable.size() ? ApplicationUninstallGroupSelection::all
                                         : ApplicationUninstallGroupSelection::partial;
}

// A partly ticked group becomes fully ticked first: with a and b in the group and only a ticked,
// one toggle gives both and the next gives neither. Ids outside the group keep their state.
ApplicationUninstallSelection toggledApplicationUninstallGroupSelection(
    const std::vector<ApplicationUninstallPlanItem>& groupItems, const ApplicationUninstallSelection& selection) {
    auto selectable = selectableIDs(groupItems);
    ApplicationUninstallSelection toggled = selection;
    if (applicationUninstallGroupSelectionState(groupItems, selection) == ApplicationUninstallGroupSelection::all) {
        for (const auto& id : selectable) toggled.erase(id);
    } else {
        toggled.insert(selectable.begin(), selectable.end());
    }
    return toggled;
}

// What counts as left behind is every item reported as not removed, save the application, in the
// order of the results.
std::vector<ApplicationUninstallItemResult> applicationUninstallResidualResults(
    const std::vector<ApplicationUninstallItemResult>& results) {
    std::vector<ApplicationUninstallItemResult> residual;
    for (const auto& result : results)
        if (result.kind != ApplicationUninstallItemKind::application && !result.removed) residual.push_back(result);
    return residual;
}

std::vector<ApplicationUninstallResidualDisplayItem> applicationUninstallResidualDisplayItems(
    const std::vector<ApplicationUninstallItemResult>& results, const std::map<std::string, std::string>& pathsByItemID) {
    std::vector<ApplicationUninstallResidualDisplayItem> rows;
    for (const auto& result : applicationUninstallResidualResults(results)) {
        // A result whose id has no path in the map still gets its row, with the path left empty.
        auto path = pathsByItemID.find(result.itemID);
        rows.push_back({result.itemID, result.kind,
                        path == pathsByItemID.end() ? std::nullopt : std::optional<std::string>(path->second)});
    }
    return rows;
}

std::vector<InstalledApplicationCandidate> filteredApplicationUninstallCandidates(
    const std::vector<InstalledApplicationCandidate>& candidates, std::string_view searchText) {
    auto trimmed = protocol::trimWhitespaceAndNewlines(searchText);
    // A search of nothing but blanks filters nothing out.
    if (trimmed.empty()) return candidates;
    QString needle = qText(trimmed);
    // The search text may stand anywhere in a field and is compared as Unicode text, so capitals
    // outside ASCII match their small letters too.
    auto matches = [&](std::string_view field) { return qText(field).contains(needle, Qt::CaseInsensitive); };
    std::vector<InstalledApplicationCandidate> found;
    for (const auto& candidate : candidates) {
        // The last part of the path is searched as well, so a bundle can be found by its file name
        // when its shown name differs.
        std::string bundleFileName = pathBaseName(candidate.applicationPath);
        if (matches(candidate.name) || matches(candidate.originalName) || matches(bundleFileName) ||
            matches(candidate.bundleIdentifier))
            found.push_back(candidate);
    }
    return found;
}

std::vector<ApplicationPackage> ApplicationOrigin::packages() const {
    std::vector<ApplicationPackage> named;
    if (package) named.push_back(*package);
    // A program package with the same name as the first is left out, so the byte counts do not add
    // or subtract it twice.
    if (programPackage && (!package || programPackage->name != package->name)) named.push_back(*programPackage);
    return named;
}

// Package names mean something only within their packaging system, so `system` has to match before
// a name is looked up among the removed ones.
bool ApplicationOrigin::isTakenAwayBy(const std::string& system, const std::vector<std::string>& removed) const {
    auto goes = [&](const std::string& name) { return std::ranges::find(removed, name) != removed.end(); };
    if (package && package->system == system && goes(package->name)) return true;
    if (!programPackage || programPackage->system != system || !goes(programPackage->name)) return false;
    // Losing the program's package is not enough while another provider remains: with providers a
    // and b and only a removed, the answer is no. With no providers listed all_of is true, and the
    // program's package alone decides.
    return std::ranges::all_of(programProviders, goes);
}

std::string abbreviatedHomePath(std::string_view path, std::string_view home) {
    std::string standardPath = standardizedPath(path);
    std::string standardHome = standardizedPath(home);
    constexpr std::string_view containers = "/Library/Containers/";
    // A home inside an application container is cut back to the user's own:
    // "/Users/ann/Library/Containers/x/Data" becomes "/Users/ann", so paths outside the container
    // are shortened too.
    if (auto at = standardHome.find(containers); at != std::string::npos && standardHome.ends_with("/Data"))
        standardHome.resize(at);
    if (standardPath == standardHome) return "~";
    // The added slash keeps "/home/ann2/x" from being taken for a path under "/home/ann".
    if (standardPath.starts_with(standardHome + "/")) return "~/" + standardPath.substr(standardHome.size() + 1);
    return standardPath;
}

}  // namespace velmar::app
