#pragma once

#include <QWidget>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace velmar::app {

class ButtonActivityIndicator;
class DashboardPresenting;
class VelmarStore;

// The screen's first row: its title, the control that starts a new clone (a menu, a plain
// website-clone button or nothing, by what the system offers) and launch-all.
class TitleRow final : public QWidget {
    Q_OBJECT
public:
    TitleRow(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent = nullptr);

    void refresh();
    // The menu items and the plain button.
    void startNewAppClone();
    void startNewWebsiteClone();
    void launchSelectedWorkspace();

private:
    // Built as it opens, from what the store offers then.
    void fillNewCloneMenu();

    VelmarStore& store_;
    DashboardPresenting& presenter_;
    QLabel* title_;
    QToolButton* newCloneMenuButton_;
    QMenu* newCloneMenu_;
    QPushButton* newWebsiteCloneButton_;
    QPushButton* launchAll_;
    ButtonActivityIndicator* launchProgress_;
};

}  // namespace velmar::app
