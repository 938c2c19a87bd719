/*
 * Draws the shadows of the visible cards from their parent and keeps them right as cards change
 * place. event() puts a filter on each card that arrives, eventFilter() turns its moves, resizes,
 * shows and hides into repaint requests, and paintEvent() redraws only shadows that touch the
 * requested area.
 */
#include "app/screens/clonelibrary/CloneCardGrid.h"

#include <QChildEvent>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "app/kit/CardSurface.h"

namespace velmar::app {
namespace {

QRect shadowArea(const QRect& card) { return card.marginsAdded(CardSurface::shadowMargins()); }

}  // namespace

CloneCardGrid::CloneCardGrid(QWidget* parent) : QWidget(parent) {}

bool CloneCardGrid::event(QEvent* event) {
    // Qt sends ChildAdded from within the constructor of a child created with this parent, when
    // the cast still fails. A card must be complete before it is given to the grid, as when a
    // layout adds it.
    if (event->type() == QEvent::ChildAdded)
        if (auto* card = qobject_cast<CardSurface*>(static_cast<QChildEvent*>(event)->child()))
            card->installEventFilter(this);
    return QWidget::event(event);
}

bool CloneCardGrid::eventFilter(QObject* watched, QEvent* event) {
    // A card's move repaints its old and new rectangles; its shadow reaches beyond them.
    auto* card = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::Move:
        update(shadowArea(QRect(static_cast<QMoveEvent*>(event)->oldPos(), card->size())));
        update(shadowArea(card->geometry()));
        break;
    case QEvent::Resize:
        update(shadowArea(QRect(card->pos(), static_cast<QResizeEvent*>(event)->oldSize())));
        update(shadowArea(card->geometry()));
        break;
    case QEvent::Show:
    case QEvent::Hide: update(shadowArea(card->geometry())); break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void CloneCardGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect dirty = event->rect();
    for (auto* card : findChildren<CardSurface*>(Qt::FindDirectChildrenOnly))
        if (card->isVisible() && shadowArea(card->geometry()).intersects(dirty))
            CardSurface::paintShadow(painter, card->geometry());
}

}  // namespace velmar::app
