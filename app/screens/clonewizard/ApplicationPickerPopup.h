#pragma once

#include <QFrame>
#include <functional>

#include "app/model/ApplicationDescriptor.h"

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace velmar::app {

class BusyIndicator;
class CloneSourceListModel;

// The searchable list of offered applications that opens under the picker field: a search
// field that has the focus, then the rows, or the loading or empty state. Choosing a row
// calls `choose`; every closing empties the search. It closes as a popup does (a click
// elsewhere, Escape, the window left) but is a window of its own, so that assistive
// technologies, which never list popups, find it and its rows.
class ApplicationPickerPopup final : public QFrame {
    Q_OBJECT
public:
    ApplicationPickerPopup(CloneSourceListModel& model, std::function<void(const ApplicationDescriptor&)> choose,
                           QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& placeholder, const QString& loading, const QString& empty);
    void setLoading(bool loading);
    // Opens below `anchor`, the search field focused.
    void openBelow(QWidget& anchor);
    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showState();

    CloneSourceListModel& model_;
    std::function<void(const ApplicationDescriptor&)> choose_;
    bool loading_ = false;
    QLineEdit* search_ = nullptr;
    QStackedWidget* area_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* loadingText_ = nullptr;
    QLabel* emptyText_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
};

}  // namespace velmar::app
