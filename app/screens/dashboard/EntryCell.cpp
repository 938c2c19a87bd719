/*
 * Holds one card in a slot of the grid and turns mouse and drag events into calls on EntryGrid. A
 * left press is remembered, and moving far enough from it starts the drag. Drags that come in are
 * first checked with the grid and then reported to it, so the order of entries is decided there
 * and not here. The grid in turn tells the cell when to show the placeholder.
 */
#include "app/screens/dashboard/EntryCell.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/kit/Palette.h"
#include "app/screens/dashboard/EntryCard.h"
#include "app/screens/dashboard/EntryGrid.h"

namespace velmar::app {

EntryCell::EntryCell(EntryGrid& grid, EntryCard* card, QWidget* parent) : QWidget(parent), grid_(grid), card_(card) {
    setAcceptDrops(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    card_->setParent(this);
    layout->addWidget(card_);
    QSizePolicy policy = card_->sizePolicy();
    // Keeps the slot from collapsing while the placeholder stands in for the hidden card.
    policy.setRetainSizeWhenHidden(true);
    card_->setSizePolicy(policy);
}

Uuid EntryCell::entryID() const { return card_->entry().id; }

void EntryCell::setPlaceholderShown(bool shown, WorkspaceAccent accent) {
    accent_ = accent;
    if (shown == placeholder_) return;
    placeholder_ = shown;
    card_->setVisible(!shown);
    update();
}

void EntryCell::paintEvent(QPaintEvent*) {
    if (!placeholder_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentColor(accent_);
    const double line = 1.5;
    // The pen is centred on the outline, so the frame moves in by half its width, 0.75, to keep
    // the stroke from being clipped.
    QRectF frame = QRectF(rect()).adjusted(line / 2, line / 2, -line / 2, -line / 2);
    painter.setBrush(withOpacity(accent, 0.04));
    QPen pen(withOpacity(accent, 0.28), line, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    // Dash lengths count in pen widths: 6 / 1.5 gives 4 widths, a dash of 6 pixels, and 5 / 1.5 a
    // gap of 5.
    pen.setDashPattern({6 / line, 5 / line});
    painter.setPen(pen);
    painter.drawRoundedRect(frame, 16, 16);
}

void EntryCell::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressPosition_ = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void EntryCell::mouseMoveEvent(QMouseEvent* event) {
    if (pressPosition_ && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag, which can swallow the release; a leftover position would let a
        // later move start another drag.
        pressPosition_.reset();
        grid_.startDrag(*this);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void EntryCell::mouseReleaseEvent(QMouseEvent* event) {
    pressPosition_.reset();
    QWidget::mouseReleaseEvent(event);
}

void EntryCell::dragEnterEvent(QDragEnterEvent* event) {
    if (!grid_.acceptsDrop(*event->mimeData())) return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
    grid_.dropEntered(entryID());
}

void EntryCell::dragMoveEvent(QDragMoveEvent* event) {
    if (!grid_.acceptsDrop(*event->mimeData())) return event->ignore();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void EntryCell::dropEvent(QDropEvent* event) {
    if (!grid_.acceptsDrop(*event->mimeData())) return event->ignore();
    grid_.performDrop(*event->mimeData());
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

}  // namespace velmar::app
