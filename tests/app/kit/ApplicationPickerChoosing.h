#pragma once

// Choosing a shown row of the application picker in each of the ways a user can.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QLineEdit>
#include <QListView>
#include <QTest>

#include "app/kit/ApplicationPickerPopup.h"

namespace velmar::app::testing {

enum class PickerChoice {
    returnInSearch,  // Return in the search field: the first row shown
    returnInList,    // Down into the list, then Return on the row
    click,           // a click on the row
};

inline std::string pickerChoiceName(const ::testing::TestParamInfo<PickerChoice>& info) {
    switch (info.param) {
    case PickerChoice::returnInSearch: return "ReturnInTheSearch";
    case PickerChoice::returnInList: return "ReturnInTheList";
    case PickerChoice::click: return "Click";
    }
    return "Unknown";
}

// Types `search` into the open picker, expects one row left, and chooses it.
inline void searchAndChooseTheOneRowLeft(ApplicationPickerPopup& picker, const QString& search, PickerChoice how) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.isVisible() && picker.searchField()->hasFocus(); }, 10000));
    QTest::keyClicks(picker.searchField(), search);
    QListView* list = picker.list();
    ASSERT_EQ(list->model()->rowCount(), 1) << "the search leaves one row";
    switch (how) {
    case PickerChoice::returnInSearch: QTest::keyClick(picker.searchField(), Qt::Key_Return); break;
    case PickerChoice::returnInList:
        QTest::keyClick(picker.searchField(), Qt::Key_Down);
        ASSERT_TRUE(list->hasFocus());
        QTest::keyClick(list, Qt::Key_Return);
        break;
    case PickerChoice::click:
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        break;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !picker.isVisible(); }, 10000)) << "a choice closes the picker";
    EXPECT_TRUE(picker.searchField()->text().isEmpty());
}

}  // namespace velmar::app::testing
