#pragma once

#include <QWidget>

#include "app/model/CloneBadge.h"
#include "app/kit/InterfaceText.h"

class QAbstractButton;
class QPushButton;

// The row under the icon preview that moves the badge a step, makes it smaller or larger, or
// resets it. It only reports the button pressed; the caller changes the badge and sets the
// new values, which disable the buttons that would do nothing.
namespace velmar::app {

class SymbolButton;

class BadgePositionControls : public QWidget {
    Q_OBJECT
public:
    BadgePositionControls(const InterfaceText& text, CloneBadgePosition position, CloneBadgeScale scale,
                          QWidget* parent = nullptr);

    void setBadge(CloneBadgePosition position, CloneBadgeScale scale);

signals:
    void moveRequested(velmar::app::BadgeMoveDirection direction);
    void resizeRequested(velmar::app::BadgeScaleDirection direction);
    void resetRequested();

private:
    SymbolButton* addSymbolButton(const char* symbol, const QString& label, const char* identifier);

    SymbolButton* smaller_ = nullptr;
    SymbolButton* larger_ = nullptr;
    QPushButton* reset_ = nullptr;
};

}  // namespace velmar::app
