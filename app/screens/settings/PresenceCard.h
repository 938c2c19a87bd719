#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;

namespace velmar::app {

class LoginItemSettingsController;
class VelmarStore;

// The taskbar entry and launch at login. The taskbar preference is the shell's
// presentation controller's "showsDockIcon" property; the login item is re-read whenever
// the card comes into view or the application becomes active, so that changes made
// outside the application show.
class PresenceCard final : public QWidget {
    Q_OBJECT
public:
    PresenceCard(VelmarStore& store, QObject& presentation, LoginItemSettingsController& loginItems,
                 QWidget* parent = nullptr);

public slots:
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void relabel();

    VelmarStore& store_;
    QPointer<QObject> presentation_;
    LoginItemSettingsController& loginItems_;
    QLabel* dockTitle_;
    QLabel* dockDetail_;
    QCheckBox* dockToggle_;
    QLabel* loginTitle_;
    QLabel* loginDetail_;
    QCheckBox* loginToggle_;
};

}  // namespace velmar::app
