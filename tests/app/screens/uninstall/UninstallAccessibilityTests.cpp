// The Applications page as a screen reader meets it: each listed application a row with its
// size and its four buttons, each working through its accessible action; the outline's boxes
// ticked through their action, a partly chosen group saying so and read as partly checked, and
// items told apart by where they are.
#include <QTimer>

#include "tests/app/screens/AccessibleTree.h"
#include "tests/app/screens/uninstall/UninstallScreenTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ApplicationUninstallItemKind;
using Model = ApplicationUninstallItemOutlineModel;

// Drives the page through Qt's accessibility interfaces rather than mouse events. A test turns
// accessibility on and sets the plan for Mail before the store starts, then shows the page and
// reads its widgets into a list of elements with role, name, state and description. Elements are
// found by role and name, acted on through their interface, and the outcome is checked both in the
// store and in what the outline reports. The list is a snapshot, so it has to be read again after
// an action to see the new state.
class UninstallAccessibilityTest : public UninstallPageTest {};

TEST_F(UninstallAccessibilityTest, EachRowIsAnItemWithItsSizeAndItsButtonsThatWorkLikeClicks) {
    activateAccessibility();
    // The plan is in place before the store starts, so that pressing Uninstall further down has an
    // answer to open the sheet with.
    plans[mailPath] = applicationPlan();
    startStore();
    showPage();
    QApplication::processEvents();
    auto elements = readTree(*page);
    expectNamedControls(elements);
    const auto* row = findElement(elements, [](const AccessibleElement& element) {
        return element.role == QAccessible::ListItem && element.name == QStringLiteral("Mail");
    });
    ASSERT_NE(row, nullptr) << describeTree(elements);
    std::vector<AccessibleElement> inRow;
    // Reads again from the row downwards, so a name found in this list belongs to Mail's row and
    // not to another row or to the page around it.
    readTree(row->interface, inRow);
    ASSERT_EQ(row->interface->parent()->role(), QAccessible::List) << "a row's parent is its list";
    const QString size = ApplicationCandidateRow::sizeText(listed(mailPath), *store);
    // The open action takes the application's name as an argument, so it is built with "Mail"
    // filled in; the other labels are plain keys. The names must be equal in full, the size
    // included.
    for (const auto& wanted : {QString::fromStdString(shippedLocalization().text("application_uninstall.open_application"_key,
                                                                                    store->appLanguage(), {"Mail"})),
                               expected("common.reveal_in_finder"), expected("application_list.clone_action"),
                               expected("application_uninstall.uninstall_action"), size})
        EXPECT_NE(findElement(inRow, [&](const AccessibleElement& element) { return element.name == wanted; }), nullptr)
            << "no " << wanted.toStdString() << " in\n" << describeTree(inRow);

    // The role is compared as well as the name, so a mere label with the same text would not be
    // taken for the button.
    auto* uninstall = findElement(inRow, [&](const AccessibleElement& element) {
        return element.role == QAccessible::PushButton && element.name == expected("application_uninstall.uninstall_action");
    });
    ASSERT_NE(uninstall, nullptr);
    press(uninstall->interface);
    auto* sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr) << "Uninstall pressed through its action inspects the application";
    // The sheet is announced by what it asks about.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(sheet)->text(QAccessible::Name).contains(QStringLiteral("Mail")));
}

TEST_F(UninstallAccessibilityTest, TheOutlinesBoxesWorkThroughTheirActionAndAPartlyChosenGroupSaysSo) {
    activateAccessibility();
    // familyPlan puts the application at items[0], then two items for each kind: 1 and 2 are
    // caches, 3 and 4 preferences. The lines below give items[2] and items[3] paths that end in
    // the same folder name.
    plans[mailPath] = familyPlan({{Kind::cache, true}, {Kind::preference, true}}, 2);
    // Two items of the same name in two folders.
    plans[mailPath].items[2].path = "/home/ann/Library/Caches/com.apple.mail";
    plans[mailPath].items[3].path = "/home/ann/Library/Preferences/com.apple.mail";
    startStore();
    showPage();
    inspectListed();
    auto* sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr);
    auto* outline = sheet->outline();
    ASSERT_NE(outline, nullptr);
    auto& model = outline->outlineModel();
    const auto& items = plans[mailPath].items;
    auto outlineElements = [&] {
        std::vector<AccessibleElement> elements;
        readTree(QAccessible::queryAccessibleInterface(outline), elements);
        return elements;
    };
    // An empty description matches any cell of that name; otherwise the description must contain
    // the given part, here a piece of the folder's path.
    auto cellNamed = [&](const std::vector<AccessibleElement>& elements, const QString& name,
                         const QString& description = {}) -> const AccessibleElement* {
        return findElement(elements, [&](const AccessibleElement& element) {
            return element.name == name && element.role == QAccessible::TreeItem &&
                   (description.isEmpty() || element.description.contains(description));
        });
    };

    auto elements = outlineElements();
    const QString group = expected("application_uninstall.group.exact_data");
    auto* all = cellNamed(elements, group);
    ASSERT_NE(all, nullptr) << describeTree(elements);
    EXPECT_TRUE(all->state.checked);
    EXPECT_FALSE(all->state.checkStateMixed);
    EXPECT_EQ(all->description, expected("common.selected"));
    // Same name, told apart by their folders.
    auto* cache = cellNamed(elements, QStringLiteral("com.apple.mail"), QStringLiteral("/Library/Caches/"));
    auto* preference = cellNamed(elements, QStringLiteral("com.apple.mail"), QStringLiteral("/Library/Preferences/"));
    ASSERT_NE(cache, nullptr) << describeTree(elements);
    ASSERT_NE(preference, nullptr);
    // The action is a toggle, so the item has to start ticked for the next step to clear it.
    ASSERT_TRUE(cache->state.checked);

    perform(cache->interface, QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(uninstall().selectedApplicationUninstallItemIDs().contains(items[2].id));
    EXPECT_EQ(model.itemIndex(items[2].id).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // The assignment replaces the elements the earlier pointers refer to, so the group is looked
    // up again before its state is read.
    elements = outlineElements();
    all = cellNamed(elements, group);
    ASSERT_NE(all, nullptr);
    EXPECT_FALSE(all->state.checked);
    // Read as partly checked, as a tri-state box is.
    EXPECT_TRUE(all->state.checkable);
    EXPECT_TRUE(all->state.checkStateMixed);
    EXPECT_EQ(all->description, expected("common.partially_selected"));

    // The group's own box selects it whole, as a click does.
    perform(all->interface, QAccessibleActionInterface::toggleAction());
    // Toggling a partly chosen group selects what was missing, so the item cleared above is back
    // in the store's selection.
    EXPECT_TRUE(uninstall().selectedApplicationUninstallItemIDs().contains(items[2].id));
    EXPECT_FALSE(outline->selectionModel()->hasSelection()) << "nothing stays highlighted";
}

}  // namespace
}  // namespace velmar::app::testing
