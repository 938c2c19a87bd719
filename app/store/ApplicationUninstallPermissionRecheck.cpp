/*
 * Brings the uninstall screen up to date after a permission grant, and inspects a user-selected
 * target again when no inspection is held. The resume path takes the pending context, checks that
 * the plan on screen is the one it was recorded for, refreshes the inspection and then sets or
 * clears the feedback that access is still required. Both coroutines do their work through the
 * planning service.
 */
#include <QPointer>
#include <algorithm>
#include <utility>

#include "app/store/ApplicationRegistry.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// One item in this state is enough; a plan without items needs no access.
bool needsDiskAccess(const protocol::InspectApplicationUninstallResponse& plan) {
    return std::ranges::any_of(plan.items, [](const protocol::ApplicationUninstallPlanItem& item) {
        return item.sizeState == protocol::ApplicationUninstallItemSizeState::diskAccessRequired;
    });
}

// A plan with another ID does not match, even for the same application at the same path.
bool isPlanOf(const protocol::InspectApplicationUninstallResponse& plan,
              const ApplicationUninstallPermissionRefreshContext& context) {
    return plan.planID == context.planID && plan.application.applicationPath == context.applicationPath &&
           equalIgnoringCase(plan.application.bundleIdentifier, context.bundleIdentifier);
}

}  // namespace

void VelmarStore::setApplicationUninstallTargetContext(std::optional<ApplicationUninstallTargetContext> context) {
    if (applicationUninstallTargetContext_ == context) return;
    applicationUninstallTargetContext_ = std::move(context);
    emit applicationUninstallTargetContextChanged();
}

void VelmarStore::setApplicationUninstallAuthorizationFeedback(
    std::optional<ApplicationUninstallAuthorizationFeedback> feedback) {
    if (applicationUninstallAuthorizationFeedback_ == feedback) return;
    applicationUninstallAuthorizationFeedback_ = feedback;
    emit applicationUninstallAuthorizationFeedbackChanged();
}

QCoro::Task<> VelmarStore::resumeApplicationUninstallAfterPermissionGrant() {
    // Taken before anything is awaited: an activation that comes meanwhile finds nothing.
    auto context = std::exchange(pendingPermissionRefresh_, std::nullopt);
    if (!context) co_return;
    auto planning = services_.applicationUninstallPlanning;
    // The context is already spent here, so returning drops the request instead of leaving it for
    // a later activation.
    if (planning->isExecutingApplicationUninstall() || !applicationUninstallInspection_) co_return;
    if (!isPlanOf(*applicationUninstallInspection_, *context)) co_return;

    // The store may be destroyed during the await. The pointer then reads null, and no member may
    // be touched before it is checked.
    QPointer<VelmarStore> alive(this);
    auto refreshing = planning->refreshApplicationUninstallInspection();
    bool refreshed = co_await std::move(refreshing);
    // A failed inspection speaks for itself.
    if (!alive || !refreshed) co_return;
    // The member is read again because the refresh may have replaced the inspection; with none
    // held, the feedback is cleared.
    bool stillRequired = applicationUninstallInspection_ && needsDiskAccess(*applicationUninstallInspection_);
    setApplicationUninstallAuthorizationFeedback(
        stillRequired ? std::optional(ApplicationUninstallAuthorizationFeedback::accessStillRequired) : std::nullopt);
}

QCoro::Task<> VelmarStore::reinspectApplicationUninstallTarget() {
    if (applicationUninstallInspection_ || !applicationUninstallTargetContext_) co_return;
    if (!std::holds_alternative<UserSelectedUninstallTarget>(applicationUninstallTargetContext_->source)) co_return;
    if (!helper_->isUserSelectedApplicationUninstallAvailable()) co_return;
    auto planning = services_.applicationUninstallPlanning;
    auto inspecting = planning->inspectApplicationUninstallTarget(*applicationUninstallTargetContext_);
    // Nothing of the store is used after this await, so no guard pointer is needed.
    co_await std::move(inspecting);
}

}  // namespace velmar::app
