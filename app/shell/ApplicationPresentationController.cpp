#include "app/shell/ApplicationPresentationController.h"

#include <QWidget>

namespace velmar::app {

bool WindowTaskbarPolicy::setActivationPolicy(ActivationPolicy policy) {
    if (!window_) return false;
    bool tool = policy == ActivationPolicy::accessory && trayAvailable_;
    if (window_->windowFlags().testFlag(Qt::Tool) == tool) return true;
    // Changing the flags unmaps a shown window; show it again where it was.
    bool wasVisible = window_->isVisible();
    window_->setWindowFlag(Qt::Tool, tool);
    if (wasVisible) window_->show();
    return tool == (policy == ActivationPolicy::accessory);
}

ApplicationPresentationController::ApplicationPresentationController(
    QSettings& settings, std::shared_ptr<ApplicationActivationPolicyApplying> applier, QObject* parent)
    : QObject(parent), settings_(settings), applier_(std::move(applier)) {
    // Only a stored Boolean counts; anything else is false and stays until the first change.
    QVariant stored = settings_.value(QLatin1String(showsDockIconKey));
    if (stored.typeId() == QMetaType::Bool) {
        showsDockIcon_ = stored.toBool();
    } else if (stored.typeId() == QMetaType::QString) {
        // Settings files keep Booleans as the words "true" and "false".
        showsDockIcon_ = stored.toString() == QLatin1String("true");
    }
    applyPolicy();
}

void ApplicationPresentationController::setShowsDockIcon(bool shows) {
    settings_.setValue(QLatin1String(showsDockIconKey), shows);
    bool changed = shows != showsDockIcon_;
    showsDockIcon_ = shows;
    applyPolicy();
    if (changed) emit showsDockIconChanged();
}

void ApplicationPresentationController::applyPolicy() {
    if (applier_) applier_->setActivationPolicy(showsDockIcon_ ? ActivationPolicy::regular : ActivationPolicy::accessory);
}

}  // namespace velmar::app
