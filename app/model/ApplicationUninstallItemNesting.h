#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "helper/protocol/UninstallMessages.h"

// How an uninstall plan's items lie in one another ("~/.cache/gimp/2.10" in "~/.cache/gimp"):
// an item inside another is shown once, under it, and keeps its own box: unticked, it stays
// when the one that holds it goes.
namespace velmar::app {

struct ApplicationUninstallItemNesting {
    // By position in the plan: the nearest item whose folder holds each one (none for an item
    // no other holds, and for the application), and the items each holds nearest, in order.
    std::vector<std::optional<std::size_t>> parent;
    std::vector<std::vector<std::size_t>> children;

    static ApplicationUninstallItemNesting of(const std::vector<protocol::ApplicationUninstallPlanItem>& items);
    // Every item inside the one at `index`, each before those inside it.
    std::vector<std::size_t> descendants(std::size_t index) const;
};

}  // namespace velmar::app
