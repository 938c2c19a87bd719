#pragma once

#include <QTest>
#include <QWidget>
#include <QWindow>

namespace velmar::app::testing {

// A double-click as the window system delivers it: press, release, a second press (which
// the application turns into a double-click) and release, at the widget's centre in its
// window, so it reaches whatever lies there. QTest's double-click on a widget sends the
// double-click event alone: a button is pressed by it and never released, so never clicked.
inline void doubleClickThroughWindow(QWidget& widget) {
    QWindow* window = widget.window()->windowHandle();
    QTest::mouseDClick(window, Qt::LeftButton, {}, window->mapFromGlobal(widget.mapToGlobal(widget.rect().center())));
}

}  // namespace velmar::app::testing
