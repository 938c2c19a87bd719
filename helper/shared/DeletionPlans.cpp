/*
 * Builds the refusal of an oversized plan and holds the two process-wide registries, each a
 * function-local static that is initialized once even under concurrent first calls, with the
 * default clock and lifetime.
 */
#include "helper/shared/DeletionPlans.h"

namespace velmar::helper {

protocol::HelperFailure planTooLargeFailure(std::size_t itemCount) {
    return {protocol::HelperErrorCode::invalidRequest, "待删除的项目过多，无法生成计划。", std::to_string(itemCount),
            std::nullopt};
}

std::shared_ptr<CloneDeletionPlanRegistry> sharedCloneDeletionPlanRegistry() {
    static const auto registry = std::make_shared<CloneDeletionPlanRegistry>();
    return registry;
}

std::shared_ptr<ApplicationUninstallPlanRegistry> sharedApplicationUninstallPlanRegistry() {
    static const auto registry = std::make_shared<ApplicationUninstallPlanRegistry>();
    return registry;
}

}  // namespace velmar::helper
