/*
 * Fits a window, frame included, into the usable part of a screen by rectangle arithmetic. One
 * function computes the content's place from a given frame; the other borrows a frame from a
 * window already shown, for callers whose own window has none yet.
 */
#include "app/websiteclones/WebsiteCloneWindowPlacement.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

namespace velmar::app {

QRect placedContent(const QRect& current, QSize content, const QMargins& frame, const QRect& available,
                    QSize minimum) {
    const int frameWidth = frame.left() + frame.right();
    const int frameHeight = frame.top() + frame.bottom();
    content = content.boundedTo(QSize(std::max(minimum.width(), available.width() - frameWidth),
                                      std::max(minimum.height(), available.height() - frameHeight)));
    // With content 400 wide at x 1500, a new width of 1000 and 1-pixel side borders, the whole
    // starts at 1500 + 200 - 500 - 1 = 1199. On a 1920-wide screen it then moves left to 918, as
    // it is 1002 wide.
    QRect whole(current.x() + current.width() / 2 - content.width() / 2 - frame.left(), current.y() - frame.top(),
                content.width() + frameWidth, content.height() + frameHeight);
    // Right and bottom first, so that a window wider or taller than the screen keeps its title
    // bar and left edge on it.
    whole.moveLeft(std::max(std::min(whole.left(), available.right() + 1 - whole.width()), available.left()));
    whole.moveTop(std::max(std::min(whole.top(), available.bottom() + 1 - whole.height()), available.top()));
    return whole.marginsRemoved(frame);
}

QMargins frameOfShownWindows() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowType() != Qt::Window || !window->isVisible()) continue;
        const QRect frame = window->frameGeometry();
        const QRect inner = window->geometry();
        // A window without a frame tells nothing, so the search goes on.
        if (frame != inner)
            return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom()};
    }
    return {};
}

}  // namespace velmar::app
