#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace velmar::app {

// What is announced while one list is brought in line with another, row by row. Every
// call names rows of the list as it is at that moment; any of them may be left empty.
struct ListRowAnnouncements {
    std::function<void(int first, int last)> aboutToInsert;
    std::function<void(int first, int last)> inserted;
    std::function<void(int row)> aboutToRemove;
    std::function<void(int row)> removed;
    // `to` is the row the moved row ends at.
    std::function<void(int from, int to)> aboutToMove;
    std::function<void(int from, int to)> moved;
    std::function<void(int row)> changed;
};

// Changes `shown` into `target` step by step: removals, then moves and insertions in target
// order, then the rows whose value differs. Rows are told apart by `keyOf`, unique in each
// list. Answers whether anything changed.
template <class Row, class KeyOf>
bool applyListRowChanges(std::vector<Row>& shown, std::vector<Row> target, KeyOf keyOf,
                         const ListRowAnnouncements& announce) {
    auto call = [](const auto& function, auto... arguments) {
        if (function) function(arguments...);
    };
    auto contains = [&](const std::vector<Row>& rows, const auto& key) {
        return std::ranges::any_of(rows, [&](const Row& row) { return keyOf(row) == key; });
    };
    if (shown == target) return false;
    // A list filled from nothing (a load) is one insertion.
    if (shown.empty()) {
        const int last = int(target.size()) - 1;
        call(announce.aboutToInsert, 0, last);
        shown = std::move(target);
        call(announce.inserted, 0, last);
        return true;
    }
    bool changedAny = false;
    for (std::size_t row = shown.size(); row-- > 0;) {
        if (contains(target, keyOf(shown[row]))) continue;
        call(announce.aboutToRemove, int(row));
        shown.erase(shown.begin() + std::ptrdiff_t(row));
        call(announce.removed, int(row));
        changedAny = true;
    }
    for (std::size_t position = 0; position < target.size(); ++position) {
        const auto key = keyOf(target[position]);
        if (position < shown.size() && keyOf(shown[position]) == key) continue;
        auto found = std::ranges::find_if(shown.begin() + std::ptrdiff_t(position), shown.end(),
                                          [&](const Row& row) { return keyOf(row) == key; });
        changedAny = true;
        if (found == shown.end()) {
            call(announce.aboutToInsert, int(position), int(position));
            shown.insert(shown.begin() + std::ptrdiff_t(position), target[position]);
            call(announce.inserted, int(position), int(position));
            continue;
        }
        const int from = int(found - shown.begin());
        call(announce.aboutToMove, from, int(position));
        Row moving = std::move(*found);
        shown.erase(found);
        shown.insert(shown.begin() + std::ptrdiff_t(position), std::move(moving));
        call(announce.moved, from, int(position));
    }
    for (std::size_t row = 0; row < shown.size(); ++row) {
        if (shown[row] == target[row]) continue;
        shown[row] = std::move(target[row]);
        call(announce.changed, int(row));
        changedAny = true;
    }
    return changedAny;
}

}  // namespace velmar::app
