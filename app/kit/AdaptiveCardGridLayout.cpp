/*
 * Arranges cards in equal columns, with all measurements coming from metrics(), so the height
 * promised by heightForWidth() and the places given by setGeometry() follow the same arithmetic.
 * cardFrames() turns those measurements into rectangles, which setGeometry() rounds to whole
 * pixels and hands to the items. Hidden cards keep their index in items_ but are left out by
 * shownItems(); frames and cards are matched by position in that filtered list, never in items_.
 * The layout owns its items until takeAt() gives one away.
 */
#include "app/kit/AdaptiveCardGridLayout.h"

#include <algorithm>
#include <cmath>

#include <QLayoutItem>
#include <QWidget>

namespace velmar::app {

AdaptiveCardGridLayout::AdaptiveCardGridLayout(double minimumItemWidth, double spacing, QWidget* parent)
    : QLayout(parent), minimumItemWidth_(minimumItemWidth), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// Taking index 0 shortens the list until takeAt() returns null. This deletes the layout items, not
// the widgets they hold.
AdaptiveCardGridLayout::~AdaptiveCardGridLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

// n columns need n * minimum + (n - 1) * gap, which fits while n <= (width + gap) / (minimum +
// gap). With a minimum of 300 and a gap of 20, a width of 940 gives 960 / 320 = 3 columns, and 939
// gives 2.
int AdaptiveCardGridLayout::columnCount(double width, double minimumItemWidth, double spacing) {
    // NaN would pass through the clamp below, and its conversion to int is undefined.
    if (!std::isfinite(width)) return 1;
    const double gap = std::max(spacing, 0.0);
    const double fitting = std::floor((std::max(width, 0.0) + gap) / (std::max(minimumItemWidth, 1.0) + gap));
    // Beyond any real screen; kept in range of an int.
    return static_cast<int>(std::clamp(fitting, 1.0, 1.0e6));
}

// The width is rounded because Qt items answer in whole pixels. An item without a preferred height
// can report -1, which counts as 0.
double AdaptiveCardGridLayout::itemHeight(QLayoutItem* item, double width) const {
    const int columnWidth = static_cast<int>(std::lround(width));
    const double height = item->hasHeightForWidth() ? item->heightForWidth(columnWidth) : item->sizeHint().height();
    return std::max(height, 0.0);
}

QList<QLayoutItem*> AdaptiveCardGridLayout::shownItems() const {
    // A hidden card leaves no gap, as in the other layouts.
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) shown.append(item);
    return shown;
}

AdaptiveCardGridLayout::Metrics AdaptiveCardGridLayout::metrics(double width) const {
    const QList<QLayoutItem*> items = shownItems();
    Metrics metrics;
    metrics.availableWidth = width >= 0 ? width : 0;
    metrics.columnCount = columnCount(metrics.availableWidth, minimumItemWidth_, spacing_);
    const int columns = metrics.columnCount;
    // At width 1000 with 3 columns and a gap of 20, each card gets (1000 - 40) / 3 = 320.
    metrics.itemWidth = std::max(0.0, (metrics.availableWidth - (columns - 1) * spacing_) / columns);
    const auto cards = items.size();
    // Division rounded up, so a partly filled last row counts: 7 cards in 3 columns give 9 / 3 = 3
    // rows.
    metrics.rowHeights.assign(static_cast<std::size_t>((cards + columns - 1) / columns), 0.0);
    for (qsizetype index = 0; index < cards; ++index) {
        double& row = metrics.rowHeights[static_cast<std::size_t>(index / columns)];
        row = std::max(row, itemHeight(items[index], metrics.itemWidth));
    }
    for (double height : metrics.rowHeights) metrics.totalHeight += height;
    // Gaps lie only between rows. Without the check, an empty grid would make the unsigned size()
    // - 1 wrap round.
    if (!metrics.rowHeights.empty())
        metrics.totalHeight += spacing_ * static_cast<double>(metrics.rowHeights.size() - 1);
    return metrics;
}

QList<QRectF> AdaptiveCardGridLayout::cardFrames(const QRectF& bounds) const {
    const Metrics grid = metrics(bounds.width());
    const auto cards = shownItems().size();
    QList<QRectF> frames;
    frames.reserve(cards);
    double y = bounds.top();
    for (std::size_t row = 0; row < grid.rowHeights.size(); ++row) {
        const qsizetype first = static_cast<qsizetype>(row) * grid.columnCount;
        // The last row may be short: with 7 cards in 3 columns it runs from index 6 to 7.
        const qsizetype end = std::min<qsizetype>(cards, first + grid.columnCount);
        for (qsizetype index = first; index < end; ++index) {
            const double x = bounds.left() + static_cast<double>(index - first) * (grid.itemWidth + spacing_);
            frames.append(QRectF(x, y, grid.itemWidth, grid.rowHeights[row]));
        }
        y += grid.rowHeights[row] + spacing_;
    }
    return frames;
}

void AdaptiveCardGridLayout::addItem(QLayoutItem* item) {
    // A card shorter than its row stays at the row's top; across it takes the column width.
    item->setAlignment(Qt::AlignTop);
    items_.append(item);
}

// The index counts hidden cards too and means the position after the widget has been taken out:
// moving A to 2 in A, B, C gives B, C, A. An index out of range puts the card at the nearer end.
void AdaptiveCardGridLayout::placeWidget(QWidget* widget, int index) {
    auto at = std::find_if(items_.begin(), items_.end(), [&](QLayoutItem* item) { return item->widget() == widget; });
    QLayoutItem* item = nullptr;
    if (at != items_.end()) {
        if (at - items_.begin() == index) return;
        item = *at;
        items_.erase(at);
    } else {
        // Gives the widget the layout's parent and takes it out of any layout it was in; the item
        // made next does neither.
        addChildWidget(widget);
        item = new QWidgetItemV2(widget);
        item->setAlignment(Qt::AlignTop);
    }
    items_.insert(std::clamp<qsizetype>(index, 0, items_.size()), item);
    invalidate();
}

QLayoutItem* AdaptiveCardGridLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* AdaptiveCardGridLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int AdaptiveCardGridLayout::count() const { return static_cast<int>(items_.size()); }

Qt::Orientations AdaptiveCardGridLayout::expandingDirections() const { return Qt::Horizontal; }

bool AdaptiveCardGridLayout::hasHeightForWidth() const { return true; }

// Rounded up, so that a fractional row height does not cut off the last row.
int AdaptiveCardGridLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    const double inner = width - margins.left() - margins.right();
    return static_cast<int>(std::ceil(metrics(inner).totalHeight)) + margins.top() + margins.bottom();
}

QSize AdaptiveCardGridLayout::sizeHint() const {
    // Without an offered width the grid is one column of the minimum card width.
    const QMargins margins = contentsMargins();
    const Metrics grid = metrics(minimumItemWidth_);
    return QSize(static_cast<int>(std::ceil(grid.availableWidth)) + margins.left() + margins.right(),
                 static_cast<int>(std::ceil(grid.totalHeight)) + margins.top() + margins.bottom());
}

// Only the margins are demanded, so a parent can shrink the grid below one card's width, where
// metrics() answers with a single narrower column.
QSize AdaptiveCardGridLayout::minimumSize() const {
    const QMargins margins = contentsMargins();
    return QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void AdaptiveCardGridLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const QList<QRectF> frames = cardFrames(QRectF(inner));
    const QList<QLayoutItem*> items = shownItems();
    for (qsizetype index = 0; index < frames.size(); ++index) {
        // Both edges rounded, so neighbouring cards keep the gap between them.
        const QRectF& frame = frames[index];
        const QPoint topLeft(static_cast<int>(std::lround(frame.left())), static_cast<int>(std::lround(frame.top())));
        // The size is the difference of the rounded edges, not a rounded width. At width 1001 with
        // 3 columns and a gap of 20, the cards span 0 to 320, 340 to 661 and 681 to 1001: one is a
        // pixel wider, and both gaps stay 20.
        const QPoint end(static_cast<int>(std::lround(frame.right())), static_cast<int>(std::lround(frame.bottom())));
        items[index]->setGeometry(QRect(topLeft, QSize(end.x() - topLeft.x(), end.y() - topLeft.y())));
    }
}

}  // namespace velmar::app
