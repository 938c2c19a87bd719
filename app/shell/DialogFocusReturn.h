#pragma once

#include <QObject>
#include <functional>

class QWindow;

namespace velmar::app {

// Closing a dialog gives the keyboard back to the window the dialog belongs to. Left to itself,
// a window manager hands the focus of a closed dialog to the window it focused last among those
// it may focus unasked, and that leaves out a window kept out of the taskbar (the main window
// with "Show in Taskbar" off): the next keys would go to another program's window. Only a dialog
// that had the focus when it closed hands it on, and only to a window still shown.
class DialogFocusReturn final : public QObject {
public:
    // Gives a window the keyboard: the desktop's own way, wired in by main.
    using Activation = std::function<void(QWindow& window)>;

    // Watches every dialog of the application while it lives. `activate` none: the toolkit's
    // own request.
    explicit DialogFocusReturn(Activation activate = {}, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Activation activate_;
};

}  // namespace velmar::app
