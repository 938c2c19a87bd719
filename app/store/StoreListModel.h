#pragma once

#include <QAbstractListModel>
#include <QString>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "app/model/RowAnnouncements.h"

namespace velmar::app {

// The item roles every list model of the store answers.
enum StoreListRole {
    storeListIdentifierRole = Qt::UserRole + 1,  // the row's identifier as text
};

// One list the store publishes, row by row, for views. The model keeps the rows it last
// showed. A list that announces its own row changes is followed step by step; for one that
// announces only that it changed, the model compares its rows with the list now (by
// identifier, then by value) and announces what changed as row operations: removals, moves,
// insertions, and one row's data changed. A change of one row's value never resets
// the model, so a view keeps its selection and scroll position.
//
// `Row` is a small value with ==; `Key` identifies a row across changes.
template <class Row, class Key>
class StoreListModel : public QAbstractListModel {
public:
    struct Shape {
        std::function<std::vector<Row>()> rows;  // the list as the store has it now
        std::function<Key(const Row&)> key;
        std::function<QString(const Key&)> keyText;
        std::function<QString(const Row&)> display;
        std::function<Row(std::size_t)> row{};  // one row of the store's list; none: from `rows`
    };

    explicit StoreListModel(Shape shape, QObject* parent = nullptr)
        : QAbstractListModel(parent), shape_(std::move(shape)), shown_(shape_.rows()) {}

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(shown_.size()); }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
        const Row& row = shown_[std::size_t(index.row())];
        if (role == Qt::DisplayRole) return shape_.display(row);
        if (role == storeListIdentifierRole) return shape_.keyText(shape_.key(row));
        return {};
    }

    QHash<int, QByteArray> roleNames() const override {
        auto names = QAbstractListModel::roleNames();
        names.insert(storeListIdentifierRole, "identifier");
        return names;
    }

    // The row as last shown; for views that draw from the value itself.
    const Row& row(int index) const { return shown_.at(std::size_t(index)); }
    const std::vector<Row>& rows() const { return shown_; }

    // Brings the shown rows in line with the store's list, for lists that announce only that
    // they changed.
    void refresh() {
        replaceRowsOneByOne(shown_, shape_.rows(), shape_.key,
                            {
                                .aboutToInsert = [this](int first, int last) { beginInsertRows({}, first, last); },
                                .inserted = [this](int, int) { endInsertRows(); },
                                .aboutToRemove = [this](int row) { beginRemoveRows({}, row, row); },
                                .removed = [this](int) { endRemoveRows(); },
                                .aboutToMove = [this](int from, int to) { beginMoving(from, to); },
                                .moved = [this](int, int) { endMoveRows(); },
                                .changed = [this](int row) { announceChanged(row); },
                            });
    }

    // For lists that announce their own row changes (RowAnnouncements): each repeats one step
    // on the shown rows, reading the rows it takes from the store's list.
    void beginInsertingRows(int first, int last) { beginInsertRows({}, first, last); }
    void endInsertingRows(int first, int last) {
        for (int row = first; row <= last; ++row) shown_.insert(shown_.begin() + row, storeRow(row));
        endInsertRows();
    }
    void beginRemovingRow(int row) { beginRemoveRows({}, row, row); }
    void endRemovingRow(int row) {
        shown_.erase(shown_.begin() + row);
        endRemoveRows();
    }
    void moveRow(int from, int to) {
        beginMoving(from, to);
        if (from < to)
            std::rotate(shown_.begin() + from, shown_.begin() + from + 1, shown_.begin() + to + 1);
        else
            std::rotate(shown_.begin() + to, shown_.begin() + from, shown_.begin() + from + 1);
        endMoveRows();
    }
    void changeRow(int row) {
        shown_[std::size_t(row)] = storeRow(row);
        announceChanged(row);
    }

private:
    Row storeRow(int row) const { return shape_.row ? shape_.row(std::size_t(row)) : shape_.rows().at(std::size_t(row)); }

    // Qt names a move's destination as the row it goes before, counted before the move.
    void beginMoving(int from, int to) { beginMoveRows({}, from, from, {}, to > from ? to + 1 : to); }

    void announceChanged(int row) {
        auto changed = index(row);
        emit dataChanged(changed, changed);
    }

    Shape shape_;
    std::vector<Row> shown_;
};

}  // namespace velmar::app
