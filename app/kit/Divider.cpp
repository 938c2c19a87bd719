/*
 * Makes the line from a plain QFrame, which draws in its text colour, so the translucent grey in
 * the style sheet colours it.
 */
#include "app/kit/Divider.h"

#include <QFrame>

#include "app/kit/AccessibleControls.h"

namespace velmar::app {

QFrame* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet(QStringLiteral("color: rgba(128,128,128,60);"));
    announceAs(*line, QAccessible::Separator);
    return line;
}

}  // namespace velmar::app
