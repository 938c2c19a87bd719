#include "app/shell/ApplicationPresentationController.h"

#include <QEvent>
#include <QWidget>

namespace velmar::app {

WindowTaskbarPolicy::WindowTaskbarPolicy(QWidget* window, std::function<bool()> trayAvailable,
                                         TaskbarEntrySkipping skipTaskbar)
    : window_(window), trayAvailable_(std::move(trayAvailable)), skipTaskbar_(std::move(skipTaskbar)) {
    if (window_) window_->installEventFilter(this);
}

bool WindowTaskbarPolicy::setActivationPolicy(ActivationPolicy policy) {
    if (!window_) return false;
    policy_ = policy;
    apply();
    return policy == ActivationPolicy::regular || trayAvailable_();
}

void WindowTaskbarPolicy::apply() {
    if (window_ && skipTaskbar_) skipTaskbar_(*window_, policy_ == ActivationPolicy::accessory && trayAvailable_());
}

bool WindowTaskbarPolicy::eventFilter(QObject* watched, QEvent* event) {
    // Before the show maps the window: every mapping starts from a fresh state, and a state asked
    // for before it is the one the window manager takes the window on with.
    if (watched == window_ && event->type() == QEvent::Show) apply();
    return false;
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
