#include "app/shell/DialogFocusReturn.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWindow>

namespace velmar::app {

DialogFocusReturn::DialogFocusReturn(Activation activate, QObject* parent)
    : QObject(parent), activate_(std::move(activate)) {
    qApp->installEventFilter(this);
}

bool DialogFocusReturn::eventFilter(QObject* watched, QEvent* event) {
    // A close the application made; one the desktop made (a minimizing) leaves the focus to it.
    if (event->type() != QEvent::Hide || event->spontaneous()) return false;
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (!dialog || !dialog->isWindow() || !dialog->parentWidget()) return false;
    // The toolkit's focus stays with the dialog until the desktop moves it.
    if (!dialog->windowHandle() || QGuiApplication::focusWindow() != dialog->windowHandle()) return false;
    QWidget* owner = dialog->parentWidget()->window();
    if (!owner->isVisible() || owner->isMinimized() || !owner->windowHandle()) return false;
    // Asked of the window itself: the widget's own activation counts it active already, as the
    // dialog's parent, and would ask for nothing.
    if (activate_)
        activate_(*owner->windowHandle());
    else
        owner->windowHandle()->requestActivate();
    return false;
}

}  // namespace velmar::app
