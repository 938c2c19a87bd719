#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

// Replacing a published list one row at a time, so that whoever mirrors it (a list model)
// can follow each step instead of starting over.
namespace velmar::app {

// The steps of a list change, in the order a list view needs them. "About to" comes before
// the list changes, the others after; `aboutToMove` is for mirrors that must hear of a move
// before it (the store announces moves only after). Unset steps are not announced.
struct RowAnnouncements {
    std::function<void(int first, int last)> aboutToInsert{};
    std::function<void(int first, int last)> inserted{};
    std::function<void(int row)> aboutToRemove{};
    std::function<void(int row)> removed{};
    std::function<void(int from, int to)> aboutToMove{};
    std::function<void(int from, int to)> moved{};  // `to`: the row's index once moved
    std::function<void(int row)> changed{};
};

// Brings `list` to `target` by steps, announcing each: removals from the back, then every
// row put in place from the front (moved up when it is further down, else inserted), then
// each row whose value differs. Rows are matched by `keyOf` (a function or a member), which
// is unique in each list.
template <class Row, class KeyOf>
void replaceRowsOneByOne(std::vector<Row>& list, std::vector<Row> target, const KeyOf& keyOf,
                         const RowAnnouncements& announce) {
    auto call = [](const auto& step, auto... arguments) {
        if (step) step(arguments...);
    };
    auto key = [&](const Row& row) { return std::invoke(keyOf, row); };
    auto holds = [&](const std::vector<Row>& rows, const auto& wanted) {
        return std::ranges::any_of(rows, [&](const Row& row) { return key(row) == wanted; });
    };
    for (std::size_t row = list.size(); row-- > 0;) {
        if (holds(target, key(list[row]))) continue;
        call(announce.aboutToRemove, int(row));
        list.erase(list.begin() + std::ptrdiff_t(row));
        call(announce.removed, int(row));
    }
    for (std::size_t position = 0; position < target.size(); ++position) {
        const auto wanted = key(target[position]);
        if (position < list.size() && key(list[position]) == wanted) continue;
        auto found = std::ranges::find_if(list.begin() + std::ptrdiff_t(position), list.end(),
                                          [&](const Row& row) { return key(row) == wanted; });
        if (found == list.end()) {
            call(announce.aboutToInsert, int(position), int(position));
            list.insert(list.begin() + std::ptrdiff_t(position), target[position]);
            call(announce.inserted, int(position), int(position));
            continue;
        }
        const int from = int(found - list.begin());
        call(announce.aboutToMove, from, int(position));
        std::rotate(list.begin() + std::ptrdiff_t(position), found, found + 1);
        call(announce.moved, from, int(position));
    }
    for (std::size_t row = 0; row < list.size(); ++row) {
        if (list[row] == target[row]) continue;
        list[row] = std::move(target[row]);
        call(announce.changed, int(row));
    }
}

}  // namespace velmar::app
