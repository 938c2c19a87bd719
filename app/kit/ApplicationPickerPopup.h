#pragma once

#include <QFrame>
#include <functional>

#include "app/model/ApplicationDescriptor.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace velmar::app {

class BusyIndicator;
class ApplicationPickerModel;

// The searchable list of offered applications, with their names and icons, that opens under
// the control that asked for it: a search field that has the focus, then the rows, or the
// loading or empty state, and below them, when offered, a button for another way to choose.
// Choosing a row calls `choose` with a copy of that row's application; every closing empties
// the search. It closes as a popup does (a click elsewhere, Escape, the window left) but is a
// window of its own, so that assistive technologies, which never list popups, find it and
// its rows.
class ApplicationPickerPopup final : public QFrame {
    Q_OBJECT
public:
    ApplicationPickerPopup(ApplicationPickerModel& model, std::function<void(ApplicationDescriptor)> choose,
                           QWidget* parent = nullptr);

    void setTexts(const QString& title, const QString& placeholder, const QString& loading, const QString& empty);
    void setLoading(bool loading);
    // A button below the list that closes the picker and calls `other`; an empty text hides it.
    void offerOtherChoice(const QString& text, std::function<void()> other);
    // Opens below `anchor`, the search field focused.
    void openBelow(QWidget& anchor);
    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }
    QPushButton* otherChoice() const { return otherChoice_; }

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showState();
    void chooseRow(int row);

    ApplicationPickerModel& model_;
    std::function<void(ApplicationDescriptor)> choose_;
    std::function<void()> other_;
    bool loading_ = false;
    QLineEdit* search_ = nullptr;
    QStackedWidget* area_ = nullptr;
    QListView* list_ = nullptr;
    QLabel* loadingText_ = nullptr;
    QLabel* emptyText_ = nullptr;
    BusyIndicator* spinner_ = nullptr;
    QWidget* otherBar_ = nullptr;
    QPushButton* otherChoice_ = nullptr;
};

}  // namespace velmar::app
