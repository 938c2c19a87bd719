/*
 * Builds a forest from the plan's paths by comparing every pair of items, so the work grows with
 * the square of their number. The application takes no part, neither as holder nor as held.
 */
#include "app/model/ApplicationUninstallItemNesting.h"

#include <string_view>

namespace velmar::app {

namespace {

// Whether `inner` lies inside the folder `outer`, by their paths as the daemon gives them.
bool liesIn(std::string_view inner, std::string_view outer) {
    // Without the trailing slash "/a/b/" and "/a/b" hold the same items. The slash demanded after
    // the prefix keeps "/a/bc" out of "/a/b", and a path never lies in itself.
    if (outer.ends_with('/')) outer.remove_suffix(1);
    return inner.size() > outer.size() + 1 && inner.starts_with(outer) && inner[outer.size()] == '/';
}

}  // namespace

ApplicationUninstallItemNesting ApplicationUninstallItemNesting::of(
    const std::vector<protocol::ApplicationUninstallPlanItem>& items) {
    ApplicationUninstallItemNesting nesting{std::vector<std::optional<std::size_t>>(items.size()),
                                            std::vector<std::vector<std::size_t>>(items.size())};
    using Kind = protocol::ApplicationUninstallItemKind;
    for (std::size_t inner = 0; inner < items.size(); ++inner) {
        if (items[inner].kind == Kind::application) continue;
        for (std::size_t outer = 0; outer < items.size(); ++outer) {
            if (outer == inner || items[outer].kind == Kind::application || !liesIn(items[inner].path, items[outer].path))
                continue;
            // The nearest: the longest path that holds it.
            auto& parent = nesting.parent[inner];
            // Only a strictly longer path replaces the parent, so of two items with the same path
            // the earlier one holds the rest.
            if (!parent || items[outer].path.size() > items[*parent].path.size()) parent = outer;
        }
        if (auto parent = nesting.parent[inner]) nesting.children[*parent].push_back(inner);
    }
    return nesting;
}

std::vector<std::size_t> ApplicationUninstallItemNesting::descendants(std::size_t index) const {
    std::vector<std::size_t> found;
    // The recursion ends because a parent's path is always shorter than its child's. An index
    // outside the plan makes at() throw std::out_of_range.
    for (auto child : children.at(index)) {
        found.push_back(child);
        auto below = descendants(child);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

}  // namespace velmar::app
