#pragma once

#include <QWidget>
#include <functional>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QToolButton;

// The header of the Applications page: the title, the menu that starts a new clone or picks
// any application on disk for uninstalling, and the search box that filters the list.
namespace velmar::app {

class VelmarStore;

class ApplicationListHeader final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> newClone;
        std::function<void()> uninstallOther;
        // Whether the inspection under way was started by a row (the menu shows no spinner).
        std::function<bool()> inspectionStartedByRow;
    };

    ApplicationListHeader(VelmarStore& store, Actions actions, QWidget* parent = nullptr);

    QString searchText() const;
    void setSearchText(const QString& text);
    QMenu* menu() const { return menu_; }
    QAction* newCloneAction() const { return newClone_; }
    QAction* uninstallOtherAction() const { return uninstallOther_; }
    // Reads the store again: texts, the menu's items and enabled state, the spinner.
    void refresh();

signals:
    void searchTextChanged(const QString& text);

private:
    QWidget* makeSearchBox();

    VelmarStore& store_;
    Actions actions_;
    QLabel* title_ = nullptr;
    QToolButton* chooser_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* newClone_ = nullptr;
    QAction* uninstallOther_ = nullptr;
    QLineEdit* search_ = nullptr;
    QToolButton* clear_ = nullptr;
};

}  // namespace velmar::app
