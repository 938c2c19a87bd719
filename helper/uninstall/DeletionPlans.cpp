/*
 * Hands out one process-wide registry for each of two kinds of deletion plan, created on first use
 * and shared by all callers.
 */
#include "helper/uninstall/DeletionPlans.h"

namespace velmar::helper {

std::shared_ptr<CloneDeletionPlanRegistry> sharedCloneDeletionPlanRegistry() {
    static const auto registry = std::make_shared<CloneDeletionPlanRegistry>();
    return registry;
}

std::shared_ptr<ApplicationUninstallPlanRegistry> sharedApplicationUninstallPlanRegistry() {
    static const auto registry = std::make_shared<ApplicationUninstallPlanRegistry>();
    return registry;
}

}  // namespace velmar::helper
