/*
 * Carries a plan across the user's trip to the privacy settings and has it inspected again
 * afterwards. Opening the settings keeps the plan's identity in pendingPermissionRefresh_ when an
 * item of it lacks the access; the resume takes that record once, checks that the same plan is
 * still shown and refreshes the inspection. What came of it is told through the authorization
 * feedback. A hand-picked target without a plan takes a separate path, which starts from the
 * target context and not from the record.
 */
#include <QPointer>
#include <algorithm>
#include <utility>

#include "app/model/ApplicationRegistry.h"
#include "app/uninstall/ApplicationUninstallStore.h"

namespace velmar::app {
namespace {

// One such item is enough; a plan without items needs no access.
bool needsDiskAccess(const protocol::InspectApplicationUninstallResponse& plan) {
    return std::ranges::any_of(plan.items, [](const protocol::ApplicationUninstallPlanItem& item) {
        return item.sizeState == protocol::ApplicationUninstallItemSizeState::diskAccessRequired;
    });
}

// The plan ID and the path have to be equal exactly, the bundle identifier in any case. A newer
// plan of the same application under another ID does not match.
bool isPlanOf(const protocol::InspectApplicationUninstallResponse& plan,
              const ApplicationUninstallPermissionRefreshContext& context) {
    return plan.planID == context.planID && plan.application.applicationPath == context.applicationPath &&
           equalIgnoringCase(plan.application.bundleIdentifier, context.bundleIdentifier);
}

}  // namespace

void ApplicationUninstallStore::setApplicationUninstallTargetContext(std::optional<ApplicationUninstallTargetContext> context) {
    if (targetContext_ == context) return;
    targetContext_ = std::move(context);
    emit applicationUninstallTargetContextChanged();
    refreshApplicationUninstallPackageSet();
}

void ApplicationUninstallStore::setApplicationUninstallAuthorizationFeedback(
    std::optional<ApplicationUninstallAuthorizationFeedback> feedback) {
    if (authorizationFeedback_ == feedback) return;
    authorizationFeedback_ = feedback;
    emit applicationUninstallAuthorizationFeedbackChanged();
}

// Remembers the plan that waits for the access only once the settings did open.
bool ApplicationUninstallStore::openApplicationUninstallPrivacySettings() {
    // Dropped first, so that a failed opening, or a plan that needs no access, leaves no earlier
    // plan waiting.
    pendingPermissionRefresh_.reset();
    if (!services_.privacyAccessGuide->openPrivacySettings()) {
        setApplicationUninstallAuthorizationFeedback(ApplicationUninstallAuthorizationFeedback::settingsUnavailable);
        return false;
    }
    setApplicationUninstallAuthorizationFeedback(std::nullopt);
    if (inspection_ && needsDiskAccess(*inspection_))
        pendingPermissionRefresh_ = ApplicationUninstallPermissionRefreshContext{
            inspection_->planID, inspection_->application.applicationPath, inspection_->application.bundleIdentifier};
    return true;
}

QCoro::Task<> ApplicationUninstallStore::resumeApplicationUninstallAfterPermissionGrant() {
    // Taken before anything is awaited: an activation that comes meanwhile finds nothing.
    auto context = std::exchange(pendingPermissionRefresh_, std::nullopt);
    if (!context) co_return;
    // The record is already taken here, so a return during an execution uses it up.
    if (executing_ || !inspection_) co_return;
    if (!isPlanOf(*inspection_, *context)) co_return;

    // The store can be destroyed during the await; the pointer then reads null and no member is
    // touched.
    QPointer<ApplicationUninstallStore> alive(this);
    auto refreshing = refreshApplicationUninstallInspection();
    bool refreshed = co_await std::move(refreshing);
    // A failed inspection speaks for itself.
    if (!alive || !refreshed) co_return;
    // Read anew after the await, since inspection_ may hold another plan by now. Without a plan
    // the feedback is cleared.
    bool stillRequired = inspection_ && needsDiskAccess(*inspection_);
    setApplicationUninstallAuthorizationFeedback(
        stillRequired ? std::optional(ApplicationUninstallAuthorizationFeedback::accessStillRequired) : std::nullopt);
}

QCoro::Task<> ApplicationUninstallStore::reinspectApplicationUninstallTarget() {
    if (inspection_ || !targetContext_) co_return;
    if (!std::holds_alternative<UserSelectedUninstallTarget>(targetContext_->source)) co_return;
    if (!siblings_.isUserSelectedApplicationUninstallAvailable()) co_return;
    // The target is passed by value, so the inspection keeps its own copy when targetContext_
    // changes meanwhile.
    auto inspecting = inspectApplicationUninstallTarget(*targetContext_);
    co_await std::move(inspecting);
}

}  // namespace velmar::app
