#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>

class QTreeView;

// The item outline as an assistive technology meets it: a tree of cells, one a row and column,
// after a row of (hidden) column headers, numbered as the view numbers them in its events, each
// cell named and described by the model's accessible roles, ticked through its Toggle. What
// the toolkit's own tree lacks: a group whose items are partly selected reads as partly checked
// (AT-SPI's "indeterminate"), where the toolkit's cells read only checked or not.
namespace velmar::app {

class ApplicationUninstallItemOutlineAccessible final : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ApplicationUninstallItemOutlineAccessible(QTreeView* view);
    ~ApplicationUninstallItemOutlineAccessible();

    // The interface of the outline, for the toolkit's factory list; none for anything else.
    static QAccessibleInterface* create(const QString& className, QObject* object);

    QAccessible::Role role() const override { return QAccessible::Tree; }
    int childCount() const override;
    QAccessibleInterface* child(int logicalIndex) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override;
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override;
    int rowCount() const override;
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    // The row shown a cell of `index` is in, counted from 0; -1 where it is not shown.
    int rowOf(const QModelIndex& index) const;
    QTreeView* view() const;

private:
    // The cells made so far go: the rows they stood in changed.
    void forgetCells() const;

    mutable QHash<int, QAccessible::Id> cells_;
};

}  // namespace velmar::app
