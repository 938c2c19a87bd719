#pragma once

#include <QScrollArea>
#include <vector>

#include "app/model/Bundle.h"
#include "app/model/TextKey.h"

class QLabel;

namespace velmar::app {

class LoginItemIssueAlert;
class LoginItemSettingsController;
class SoftwareUpdatePresentation;
class VelmarStore;

// The settings screen. It owns no setting: the store holds the appearance and the language,
// the shell's presentation controller (its "showsDockIcon" property) the taskbar entry, the
// login-item controller the login item and the update presentation the update state.
class SettingsView final : public QScrollArea {
    Q_OBJECT
public:
    SettingsView(VelmarStore& store, QObject& presentation, LoginItemSettingsController& loginItems,
                 SoftwareUpdatePresentation* updates, const Bundle& mainBundle, QWidget* parent = nullptr);

    LoginItemIssueAlert& loginItemAlert() const { return *alert_; }

private:
    QWidget* section(TextKey title, QWidget* content);
    void relabel();

    VelmarStore& store_;
    QLabel* header_;
    std::vector<std::pair<QLabel*, TextKey>> sectionTitles_;
    LoginItemIssueAlert* alert_;
};

}  // namespace velmar::app
