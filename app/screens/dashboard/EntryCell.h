#pragma once

#include <QPoint>
#include <QWidget>
#include <optional>

#include "app/model/Workspace.h"

namespace velmar::app {

class EntryCard;
class EntryGrid;

// One slot of the grid: the entry's card, a drag source and a drop target for reordering.
// While its card is dragged the slot shows a dashed placeholder in place of the card.
class EntryCell final : public QWidget {
    Q_OBJECT
public:
    EntryCell(EntryGrid& grid, EntryCard* card, QWidget* parent = nullptr);

    EntryCard& card() const { return *card_; }
    Uuid entryID() const;
    void setPlaceholderShown(bool shown, WorkspaceAccent accent);
    bool isPlaceholderShown() const { return placeholder_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    EntryGrid& grid_;
    EntryCard* card_;
    std::optional<QPoint> pressPosition_;
    bool placeholder_ = false;
    WorkspaceAccent accent_ = WorkspaceAccent::indigo;
};

}  // namespace velmar::app
