#pragma once

#include <QAbstractListModel>
#include <QString>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace velmar::app {

// The item roles every list model of the store answers.
enum StoreListRole {
    storeListIdentifierRole = Qt::UserRole + 1,  // the row's identifier as text
};

// One list the store publishes, row by row, for views. The model keeps the rows it last
// showed; when the store announces the list changed, it compares them with the list now
// (by identifier, then by value) and announces what changed as row operations: removals,
// moves, insertions, and one row's data changed. A change of one row's value never resets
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
        std::vector<Row> target = shape_.rows();
        removeRowsMissingFrom(target);
        placeRowsAsIn(target);
        announceChangedValues(target);
    }

private:
    bool contains(const std::vector<Row>& rows, const Key& key) const {
        return std::ranges::any_of(rows, [&](const Row& row) { return shape_.key(row) == key; });
    }

    void removeRowsMissingFrom(const std::vector<Row>& target) {
        for (std::size_t row = shown_.size(); row-- > 0;) {
            if (contains(target, shape_.key(shown_[row]))) continue;
            beginRemoveRows({}, int(row), int(row));
            shown_.erase(shown_.begin() + std::ptrdiff_t(row));
            endRemoveRows();
        }
    }

    // Every row of `target` at its place: moved there when shown elsewhere, else inserted.
    void placeRowsAsIn(const std::vector<Row>& target) {
        for (std::size_t position = 0; position < target.size(); ++position) {
            const Key key = shape_.key(target[position]);
            if (position < shown_.size() && shape_.key(shown_[position]) == key) continue;
            auto found = std::ranges::find_if(shown_.begin() + std::ptrdiff_t(position), shown_.end(),
                                              [&](const Row& row) { return shape_.key(row) == key; });
            if (found == shown_.end()) {
                beginInsertRows({}, int(position), int(position));
                shown_.insert(shown_.begin() + std::ptrdiff_t(position), target[position]);
                endInsertRows();
                continue;
            }
            const int from = int(found - shown_.begin());
            // Moving a row up: the destination is the row it goes before.
            beginMoveRows({}, from, from, {}, int(position));
            Row moving = std::move(*found);
            shown_.erase(found);
            shown_.insert(shown_.begin() + std::ptrdiff_t(position), std::move(moving));
            endMoveRows();
        }
    }

    void announceChangedValues(std::vector<Row>& target) {
        for (std::size_t row = 0; row < shown_.size(); ++row) {
            if (shown_[row] == target[row]) continue;
            shown_[row] = std::move(target[row]);
            auto changed = index(int(row));
            emit dataChanged(changed, changed);
        }
    }

    Shape shape_;
    std::vector<Row> shown_;
};

}  // namespace velmar::app
