/*
 * Keeps the whole text apart from the label's own, which holds just the part that fits. A new
 * text, a resize or a font or style change runs elide(), which cuts again from the whole text, so
 * a label that grows gets its words back.
 */
#include "app/kit/ElidedLabel.h"

#include <QEvent>
#include <algorithm>

namespace velmar::app {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Lets a layout make the label narrower or wider than its text.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == fullText_ && !this->text().isEmpty()) return;
    fullText_ = text;
    setAccessibleName(text);
    elide();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    auto metrics = fontMetrics();
    auto margins = contentsMargins();
    // Measures the whole text, not the shown one, so a shortened label still asks for its full
    // width.
    return {metrics.horizontalAdvance(fullText_) + margins.left() + margins.right() + 1,
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void ElidedLabel::elide() {
    int width = contentsRect().width();
    QString shown = fontMetrics().elidedText(fullText_, Qt::ElideRight, std::max(width, 0));
    // Not laid out yet: the whole text, elided once the label has its width.
    if (width <= 0) shown = fullText_;
    if (shown != text()) QLabel::setText(shown);
}

}  // namespace velmar::app
