#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace velmar::app {

// Where a shown window's content goes when it takes a new size: its horizontal centre and top
// edge kept, then moved so that the whole window, its frame (`frame` around the content: the
// title bar and borders the window manager adds) included, lies within `available` (the
// screen less its panels). A window larger than `available` is shrunk to it first, down to
// `minimum`; one still larger keeps its left and top edges on the screen.
QRect placedContent(const QRect& current, QSize content, const QMargins& frame, const QRect& available,
                    QSize minimum);

// The frame the window manager gives the application's windows, read off one of them already
// shown (the main window): a new window's frame is not known before the window manager has it.
// None (empty margins) without a window manager or a shown window.
QMargins frameOfShownWindows();

}  // namespace velmar::app
