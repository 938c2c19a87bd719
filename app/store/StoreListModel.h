#pragma once

#include <QAbstractListModel>
#include <QString>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "app/store/ListRowChanges.h"

namespace velmar::app {

// The item roles every list model of the store answers.
enum StoreListRole {
    storeListIdentifierRole = Qt::UserRole + 1,  // the row's identifier as text
};

// One list the store publishes, row by row, for views. The model keeps the rows it last
// showed. A list whose owner announces its own row changes is followed through them
// (takeInsertedRows and the rest); another is compared with the rows shown when its owner
// says it changed (refresh), and what differs is announced as row operations. A change of
// one row's value never resets the model, so a view keeps its selection and scroll position.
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

    // Brings the shown rows in line with the store's list.
    void refresh() {
        applyListRowChanges(shown_, shape_.rows(), shape_.key,
                            {
                                .aboutToInsert = [this](int first, int last) { beginInsertRows({}, first, last); },
                                .inserted = [this](int, int) { endInsertRows(); },
                                .aboutToRemove = [this](int row) { beginRemoveRows({}, row, row); },
                                .removed = [this](int) { endRemoveRows(); },
                                // Moving a row up: the destination is the row it goes before.
                                .aboutToMove = [this](int from, int to) { beginMoveRows({}, from, from, {}, to); },
                                .moved = [this](int, int) { endMoveRows(); },
                                .changed = [this](int row) { announceChanged(row); },
                            });
    }

    // The store's own row announcements, each made once its list has changed.
    void takeInsertedRows(int first, int last) {
        auto rows = shape_.rows();
        beginInsertRows({}, first, last);
        shown_.insert(shown_.begin() + first, rows.begin() + first, rows.begin() + last + 1);
        endInsertRows();
    }
    void takeRemovedRow(int row) {
        beginRemoveRows({}, row, row);
        shown_.erase(shown_.begin() + row);
        endRemoveRows();
    }
    void takeMovedRow(int from, int to) {
        if (from == to) return;
        // The destination is the row the moved one goes before, in the list before the move.
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        Row moving = std::move(shown_[std::size_t(from)]);
        shown_.erase(shown_.begin() + from);
        shown_.insert(shown_.begin() + to, std::move(moving));
        endMoveRows();
    }
    void takeChangedRow(int row) {
        shown_[std::size_t(row)] = shape_.rows().at(std::size_t(row));
        announceChanged(row);
    }

private:
    void announceChanged(int row) {
        auto changed = index(row);
        emit dataChanged(changed, changed);
    }

    Shape shape_;
    std::vector<Row> shown_;
};

}  // namespace velmar::app
