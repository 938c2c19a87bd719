/*
 * Turns the login-item controller's current issue into an alert and hands the user's answer back
 * to the controller. Each change of the controller runs follow, which rebuilds the texts and
 * buttons, and closing the box runs dismissed. The two share shown_, the issue on display, so that
 * a repeated change does not disturb an open alert.
 */
#include "app/screens/settings/LoginItemIssueAlert.h"

#include <QPushButton>

#include "app/screens/settings/SettingsText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

QString message(const VelmarStore& store, LoginItemSettingsIssue issue) {
    using settings::text;
    switch (issue) {
    case LoginItemSettingsIssue::registrationFailed: return text(store, "settings.launch_at_login.registration_failed"_key);
    case LoginItemSettingsIssue::unregistrationFailed:
        return text(store, "settings.launch_at_login.unregistration_failed"_key);
    case LoginItemSettingsIssue::requiresApproval:
        return text(store, "settings.launch_at_login.requires_approval"_key, {store.applicationDisplayName()});
    case LoginItemSettingsIssue::unavailable: return text(store, "settings.launch_at_login.unavailable"_key);
    }
    // Reached only by a value outside the cases above; the alert then has no informative text.
    return {};
}

}  // namespace

LoginItemIssueAlert::LoginItemIssueAlert(VelmarStore& store, LoginItemSettingsController& loginItems, QWidget* parent)
    : QMessageBox(parent), store_(store), loginItems_(loginItems) {
    setObjectName(QStringLiteral("settings.launchAtLoginAlert"));
    setIcon(QMessageBox::Warning);
    setWindowModality(Qt::WindowModal);
    connect(this, &QMessageBox::finished, this, &LoginItemIssueAlert::dismissed);
    connect(&loginItems_, &LoginItemSettingsController::changed, this, &LoginItemIssueAlert::follow);
    // An open alert is relabelled in place.
    connect(&store_, &VelmarStore::appLanguageChanged, this, [this] {
        // Forgetting the shown issue gets follow past its early return, so the same issue is built
        // again with the new texts.
        shown_.reset();
        if (isVisible()) follow();
    });
}

void LoginItemIssueAlert::follow() {
    auto issue = loginItems_.issue();
    if (!issue) {
        // Reset first, because done emits finished and so runs dismissed.
        shown_.reset();
        if (isVisible()) done(QMessageBox::Cancel);
        return;
    }
    if (isVisible() && shown_ == issue) return;
    shown_ = issue;
    // removeButton only takes a button out of the box, so it is deleted separately, and later in
    // case its own click is still being handled. The pointers are cleared because dismissed
    // compares against them.
    if (openSettings_) removeButton(openSettings_), openSettings_->deleteLater(), openSettings_ = nullptr;
    if (confirm_) removeButton(confirm_), confirm_->deleteLater(), confirm_ = nullptr;
    setText(settings::text(store_, "settings.launch_at_login.error_title"_key));
    setInformativeText(message(store_, *issue));
    if (*issue == LoginItemSettingsIssue::requiresApproval) {
        openSettings_ = addButton(settings::text(store_, "settings.launch_at_login.open_system_settings"_key),
                                  QMessageBox::AcceptRole);
        openSettings_->setObjectName(QStringLiteral("settings.launchAtLoginAlert.openSystemSettings"));
    }
    confirm_ = addButton(settings::text(store_, "common.confirm"_key), QMessageBox::RejectRole);
    confirm_->setObjectName(QStringLiteral("settings.launchAtLoginAlert.confirm"));
    setDefaultButton(confirm_);
    // Escape and closing the window count as the confirm button, so they reach dismissed like a
    // click.
    setEscapeButton(confirm_);
    if (!isVisible()) open();
}

void LoginItemIssueAlert::dismissed() {
    // Read before anything changes the issue, since a change runs follow, which can replace the
    // buttons.
    bool openPage = openSettings_ && clickedButton() == openSettings_;
    shown_.reset();
    if (openPage)
        loginItems_.openLoginItemsSettings();
    else if (loginItems_.issue())
        loginItems_.setIssue(std::nullopt);
}

}  // namespace velmar::app
