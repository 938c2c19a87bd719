/*
 * Presents the uninstall outline to assistive technologies as a table of numbered cells, the
 * header's row first and then each row the view shows. The outline's interface turns a number into
 * a row and column, walks the view down to that row and makes the cell on demand, keeping its id
 * in cells_. A cell holds the view and a persistent index and reads its text, state and place from
 * them at each call. Numbers follow the rows on show, so expanding, collapsing or a model change
 * makes kept cells stale: child() checks a cell's row before reusing it, and modelChange() drops
 * them all.
 */
#include "app/screens/uninstall/ApplicationUninstallItemOutlineAccessible.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTreeView>

namespace velmar::app {
namespace {

// One cell of the outline, or of its header row (`index` invalid, `column` set).
class OutlineCell final : public QAccessibleInterface,
                          public QAccessibleTableCellInterface,
                          public QAccessibleActionInterface {
public:
    OutlineCell(QTreeView* view, const QModelIndex& index, int column)
        : view_(view), index_(index), column_(column), isHeader_(!index.isValid()) {}

    // Both can go while a client still holds the cell: the view when it is destroyed, the index
    // when its row is removed or the model is reset.
    bool isValid() const override { return view_ && view_->model() && (isHeader_ || index_.isValid()); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return table() ? table()->window() : nullptr; }
    QAccessibleInterface* parent() const override { return table(); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessible::Role role() const override { return isHeader_ ? QAccessible::ColumnHeader : QAccessible::TreeItem; }

    QString text(QAccessible::Text type) const override {
        if (!isValid()) return {};
        if (isHeader_)
            return type == QAccessible::Name ? view_->model()->headerData(column_, Qt::Horizontal).toString() : QString();
        switch (type) {
            case QAccessible::Name: {
                // Kind and size cells give no accessible text of their own, so what they display
                // is their name; the reveal cell shows just an icon and needs the accessible one.
                auto name = index_.data(Qt::AccessibleTextRole).toString();
                return name.isEmpty() ? index_.data(Qt::DisplayRole).toString() : name;
            }
            case QAccessible::Description: return index_.data(Qt::AccessibleDescriptionRole).toString();
            default: return {};
        }
    }

    QRect rect() const override {
        if (!isValid()) return {};
        if (isHeader_) {
            auto* header = view_->header();
            if (header->isHidden()) return {};
            // The section's position is relative to the header's viewport, so it is that viewport,
            // not the tree's, that maps it to the screen.
            QRect section(header->sectionViewportPosition(column_), 0, header->sectionSize(column_), header->height());
            return section.translated(header->viewport()->mapToGlobal(QPoint(0, 0)));
        }
        return view_->visualRect(index_).translated(view_->viewport()->mapToGlobal(QPoint(0, 0)));
    }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) return state;
        const QRect shown(view_->viewport()->mapToGlobal(QPoint(0, 0)), view_->viewport()->size());
        // A row inside a collapsed group has an empty visual rectangle, which meets nothing, so it
        // reads as invisible just as a row scrolled out of view does.
        if (isHeader_ || !shown.intersects(rect())) state.invisible = true;
        if (isHeader_) return state;
        const auto flags = index_.flags();
        if (!(flags & Qt::ItemIsEnabled)) state.disabled = true;
        if (flags & Qt::ItemIsSelectable) {
            state.selectable = true;
            state.focusable = true;
        }
        if (view_->selectionModel() && view_->selectionModel()->isSelected(index_)) state.selected = true;
        if (view_->currentIndex() == index_) state.focused = true;
        const auto check = index_.data(Qt::CheckStateRole);
        if ((flags & Qt::ItemIsUserCheckable) && check.isValid()) {
            state.checkable = true;
            // The two flags exclude each other: a group with one of its three items ticked gives
            // PartiallyChecked, so checked is false and checkStateMixed true.
            const auto checked = static_cast<Qt::CheckState>(check.toInt());
            state.checked = checked == Qt::Checked;
            state.checkStateMixed = checked == Qt::PartiallyChecked;
        }
        // The model hangs children on a row's first column, so the other cells of a group's row
        // say nothing about folding.
        if (index_.column() == 0 && view_->model()->hasChildren(index_)) {
            state.expandable = true;
            state.expanded = view_->isExpanded(index_);
            state.collapsed = !state.expanded;
        }
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        // The casts are needed because each base lies at its own offset in the object: a plain
        // this handed out as void* would point at the wrong one. Header cells offer no action, so
        // they have no Toggle.
        if (type == QAccessible::TableCellInterface) return static_cast<QAccessibleTableCellInterface*>(this);
        if (type == QAccessible::ActionInterface && !isHeader_) return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    bool isSelected() const override {
        return !isHeader_ && view_ && view_->selectionModel() && view_->selectionModel()->isSelected(index_);
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return isHeader_ ? column_ : index_.column(); }
    int rowIndex() const override {
        // The unchecked cast relies on the view's registered interface being the one create()
        // makes, which is also the class whose child() builds these cells.
        auto* outline = static_cast<ApplicationUninstallItemOutlineAccessible*>(table());
        return isHeader_ || !outline ? 0 : outline->rowOf(index_);
    }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    // Qt keeps one interface per object, so this yields the same pointer each time; indexOfChild()
    // compares it with itself to reject foreign cells.
    QAccessibleInterface* table() const override { return view_ ? QAccessible::queryAccessibleInterface(view_) : nullptr; }

    // Toggle selects the cell, as the toolkit's cells do; the outline turns that into a tick.
    QStringList actionNames() const override { return {toggleAction()}; }
    void doAction(const QString& action) override {
        if (action != toggleAction() || !isValid() || !view_->selectionModel()) return;
        // This goes straight to the selection model, because the view's selectionCommand() lets
        // neither mouse nor keyboard select.
        view_->selectionModel()->select(index_, isSelected() ? QItemSelectionModel::Deselect : QItemSelectionModel::Select);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTreeView> view_;
    QPersistentModelIndex index_;
    int column_;
    // Fixed when the cell is made, so a cell whose row has since gone turns invalid instead of
    // passing for a header cell.
    bool isHeader_;
};

}  // namespace

ApplicationUninstallItemOutlineAccessible::ApplicationUninstallItemOutlineAccessible(QTreeView* view)
    : QAccessibleWidget(view, QAccessible::Tree) {}

// The cells are registered with Qt by id and would outlive this object if they were not deleted
// here.
ApplicationUninstallItemOutlineAccessible::~ApplicationUninstallItemOutlineAccessible() { forgetCells(); }

// Qt asks its factories with the object's class name and then those of its base classes, so the
// text must match the class with its namespaces; on a null result Qt goes on to its other
// factories. The caller takes over the new interface.
QAccessibleInterface* ApplicationUninstallItemOutlineAccessible::create(const QString& className, QObject* object) {
    auto* view = qobject_cast<QTreeView*>(object);
    if (!view || className != QLatin1String("velmar::app::ApplicationUninstallItemOutline")) return nullptr;
    return new ApplicationUninstallItemOutlineAccessible(view);
}

QTreeView* ApplicationUninstallItemOutlineAccessible::view() const { return qobject_cast<QTreeView*>(widget()); }

int ApplicationUninstallItemOutlineAccessible::columnCount() const {
    return view() && view()->model() ? view()->model()->columnCount() : 0;
}

// The rows shown, in the view's order; the header's row before them is no row of the table's.
int ApplicationUninstallItemOutlineAccessible::rowCount() const {
    auto* tree = view();
    if (!tree || !tree->model()) return 0;
    int rows = 0;
    // indexBelow() steps through rows in the order shown and skips what is collapsed, so each
    // count costs a walk over all the rows on show.
    for (auto index = tree->model()->index(0, 0); index.isValid(); index = tree->indexBelow(index)) ++rows;
    return rows;
}

int ApplicationUninstallItemOutlineAccessible::rowOf(const QModelIndex& index) const {
    auto* tree = view();
    if (!tree || !tree->model() || !index.isValid()) return -1;
    // The walk yields first-column indexes, so a cell of another column has to be brought there
    // before it can compare equal.
    const auto first = index.siblingAtColumn(0);
    int row = 0;
    for (auto shown = tree->model()->index(0, 0); shown.isValid(); shown = tree->indexBelow(shown), ++row)
        if (shown == first) return row;
    return -1;
}

// The added row is the header's: with 5 columns and 4 rows shown there are (4 + 1) * 5 = 25 cells.
int ApplicationUninstallItemOutlineAccessible::childCount() const { return (rowCount() + 1) * columnCount(); }

// The inverse of the split in child(): with 5 columns, row 1 and column 2 give (1 + 1) * 5 + 2 =
// 12, and child() turns 12 back into row 12 / 5 - 1 = 1 and column 2.
QAccessibleInterface* ApplicationUninstallItemOutlineAccessible::cellAt(int row, int column) const {
    return child((row + 1) * columnCount() + column);
}

QAccessibleInterface* ApplicationUninstallItemOutlineAccessible::child(int logicalIndex) const {
    auto* tree = view();
    const int columns = columnCount();
    // The test for no columns comes before the division below, which would otherwise divide by
    // zero.
    if (!tree || columns == 0 || logicalIndex < 0 || logicalIndex >= childCount()) return nullptr;
    // The header's cells first, then a row's cells after another's.
    const int row = logicalIndex / columns - 1, column = logicalIndex % columns;
    // A cell made before stands, while it is still where it was.
    if (auto known = cells_.constFind(logicalIndex); known != cells_.constEnd()) {
        auto* cell = QAccessible::accessibleInterface(*known);
        // A header cell reports row 0 although its row here is -1, hence the substitution. If a
        // group opened above adds four rows, the cell kept for row 3 now reports 7, so it is
        // dropped and a new one made.
        if (cell && cell->isValid() && cell->tableCellInterface()->rowIndex() == (row < 0 ? 0 : row)) return cell;
        if (cell) QAccessible::deleteAccessibleInterface(*known);
        cells_.remove(logicalIndex);
    }
    // Left invalid for the header's row, which is what marks the new cell as a header cell.
    QModelIndex index;
    if (row >= 0) {
        index = tree->model()->index(0, 0);
        for (int shown = 0; shown < row && index.isValid(); ++shown) index = tree->indexBelow(index);
        if (!index.isValid()) return nullptr;
        index = index.siblingAtColumn(column);
    }
    auto* cell = new OutlineCell(tree, index, column);
    // Registering hands the cell to Qt's cache; the hash keeps the id alone, so a cell deleted
    // elsewhere is found missing rather than left as a dangling pointer.
    cells_.insert(logicalIndex, QAccessible::registerAccessibleInterface(cell));
    return cell;
}

int ApplicationUninstallItemOutlineAccessible::indexOfChild(const QAccessibleInterface* child) const {
    auto* cell = child ? const_cast<QAccessibleInterface*>(child)->tableCellInterface() : nullptr;
    if (!cell || child->parent() != this) return -1;
    // A header cell's rowIndex() is 0, the same as the first row's, so the formula below would
    // give it the number of a cell in that row.
    if (child->role() == QAccessible::ColumnHeader) return cell->columnIndex();
    return (cell->rowIndex() + 1) * columnCount() + cell->columnIndex();
}

QAccessibleInterface* ApplicationUninstallItemOutlineAccessible::childAt(int x, int y) const {
    auto* tree = view();
    if (!tree) return nullptr;
    const auto index = tree->indexAt(tree->viewport()->mapFromGlobal(QPoint(x, y)));
    // A point below the last row gives an invalid index, for which rowOf() returns -1.
    const int row = rowOf(index);
    return row < 0 ? nullptr : cellAt(row, index.column());
}

QAccessibleInterface* ApplicationUninstallItemOutlineAccessible::focusChild() const {
    auto* tree = view();
    if (!tree || !tree->currentIndex().isValid()) return nullptr;
    const int row = rowOf(tree->currentIndex());
    // The current item may lie in a collapsed group; it then has no row on show and no cell has
    // the focus.
    return row < 0 ? nullptr : cellAt(row, tree->currentIndex().column());
}

void* ApplicationUninstallItemOutlineAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString ApplicationUninstallItemOutlineAccessible::columnDescription(int column) const {
    return view() && view()->model() ? view()->model()->headerData(column, Qt::Horizontal).toString() : QString();
}

// The kind of change does not matter: one row inserted near the top shifts the number of each cell
// after it.
void ApplicationUninstallItemOutlineAccessible::modelChange(QAccessibleTableModelChangeEvent*) { forgetCells(); }

void ApplicationUninstallItemOutlineAccessible::forgetCells() const {
    for (auto id : std::as_const(cells_))
        if (QAccessible::accessibleInterface(id)) QAccessible::deleteAccessibleInterface(id);
    cells_.clear();
}

}  // namespace velmar::app
