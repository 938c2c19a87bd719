#pragma once

#include <QMessageBox>
#include <optional>

#include "app/services/LoginItemService.h"

namespace velmar::app {

class VelmarStore;

// The alert for a login-item problem, window-modal over the settings screen. Dismissing it
// clears the issue; for an item waiting for approval it also offers the login-items page.
class LoginItemIssueAlert final : public QMessageBox {
    Q_OBJECT
public:
    LoginItemIssueAlert(VelmarStore& store, LoginItemSettingsController& loginItems, QWidget* parent);

    // Shows, updates or closes the alert for the controller's issue.
    void follow();

private:
    void dismissed();

    VelmarStore& store_;
    LoginItemSettingsController& loginItems_;
    std::optional<LoginItemSettingsIssue> shown_;
    QPushButton* openSettings_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

}  // namespace velmar::app
