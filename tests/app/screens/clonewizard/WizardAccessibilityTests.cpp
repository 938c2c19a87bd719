// The create-clone wizard as a screen reader meets it: read whole while it moves between its
// steps (the customise step rebuilds its icon editor, the summary its card), and driven from
// the first step to a clone through accessible names, actions and text alone.
#include "tests/app/screens/clonewizard/WizardTestSupport.h"

#include <QTimer>

#include "tests/app/screens/AccessibleTree.h"

namespace velmar::app::testing {
namespace {

class WizardAccessibilityTest : public WizardFixture {};

TEST_F(WizardAccessibilityTest, ReadingTheWholeTreeWhileTheStepsChangeNeverMeetsAWidgetBeingDestroyed) {
    BridgeReader bridge;
    open();
    // A screen reader walking the tree between every turn of the event loop.
    QTimer reader;
    int reads = 0;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        (void)readApplication();
        ++reads;
    });
    if (!platformBridgeOn()) reader.start(0);
    chooseFromList(QStringLiteral("Sample"));
    for (int round = 0; round < 12; ++round) {
        click(button("wizard.next"));
        ASSERT_EQ(state().step, 2);
        QApplication::processEvents();
        // The icon editor's own controls change what is shown within the step.
        if (auto* symbol = wizard->findChild<QAbstractButton*>(QStringLiteral("clone.iconMode.source"))) click(symbol);
        click(button("wizard.next"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return state().step == 3; }, 10000));
        QTest::qWait(2);
        click(button("wizard.back"));
        ASSERT_EQ(state().step, 2);
        QTest::qWait(2);
        click(button("wizard.back"));
        ASSERT_EQ(state().step, 1);
        // Choosing again rebuilds the quick applications' cards under the reader.
        chooseFromList(round % 2 ? QStringLiteral("Sample") : QStringLiteral("Slack"));
    }
    reader.stop();
    if (!platformBridgeOn()) {
        EXPECT_GT(reads, 12);
    }
}

// Under a reader outside the process (with-screen-reader, the platform's bridge on): Next on
// the customise step, again and again, while the reader walks the tree over the bus. Leaving
// the step hides its scroll area's scroll bars between the reader's count of the area's
// children and its asking for them one by one.
TEST_F(WizardAccessibilityTest, NextOnTheCustomiseStepWhileAReaderWalksTheTree) {
    if (!platformBridgeOn()) GTEST_SKIP() << "runs under with-screen-reader";
    BridgeReader bridge;
    open();
    chooseFromList(QStringLiteral("Sample"));
    for (int round = 0; round < 20; ++round) {
        click(button("wizard.next"));
        ASSERT_EQ(state().step, 2);
        QTest::qWait(120);
        click(button("wizard.next"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return state().step == 3; }, 10000));
        QTest::qWait(120);
        click(button("wizard.back"));
        ASSERT_EQ(state().step, 2);
        QTest::qWait(60);
        click(button("wizard.back"));
        ASSERT_EQ(state().step, 1);
        QTest::qWait(60);
    }
}

TEST_F(WizardAccessibilityTest, AScreenReaderMakesACloneWithNamesActionsAndTextAlone) {
    activateAccessibility();
    open();
    auto elements = readTree(*wizard);
    expectNamedControls(elements);

    // The picker opens from its field and is in the tree with its list.
    press(accessible(*wizard, QStringLiteral("Select Application"), QAccessible::PushButton));
    auto* picker = child<SourceApplicationStep>(*wizard, QStringLiteral("wizard.step.source"))->picker();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->isVisible(); }, 10000));
    auto* listed = findElement(readApplication(), [](const AccessibleElement& element) {
        return element.name == QStringLiteral("Slack") && !element.state.invisible;
    });
    ASSERT_NE(listed, nullptr) << "the picker's list is not in the tree";
    picker->hide();

    // A suggested application's card is pressed as a click does.
    press(accessible(*wizard, QStringLiteral("Slack"), QAccessible::PushButton));
    ASSERT_TRUE(state().draft.sourceApplicationID.has_value());
    press(accessible(*wizard, QString::fromStdString(text("wizard.next"_key)), QAccessible::PushButton));
    ASSERT_EQ(state().step, 2);

    // Text an assistive technology sets counts as typed.
    auto* name = accessible(*wizard, QString::fromStdString(text("common.clone_name"_key)), QAccessible::EditableText);
    setAccessibleText(name, QStringLiteral("Spoken"));
    EXPECT_EQ(state().draft.displayName, "Spoken");
    // The workspace list is named by its label, not by what it shows.
    auto* workspace = accessible(*wizard, QString::fromStdString(text("common.workspace"_key)), QAccessible::ComboBox);
    ASSERT_NE(workspace, nullptr);
    EXPECT_EQ(workspace->text(QAccessible::Value), QStringLiteral("Main"));

    press(accessible(*wizard, QString::fromStdString(text("wizard.next"_key)), QAccessible::PushButton));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().step == 3; }, 10000));
    auto* agreement = accessible(*wizard, QString::fromStdString(shippedLocalization().text("clone_agreement.accept"_directKey, AppLanguage::english)),
                                 QAccessible::CheckBox);
    perform(agreement, QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(state().agreesToCloneAgreement);
    const auto create = shippedLocalization().text("clone_agreement.create"_directKey, AppLanguage::english);
    press(accessible(*wizard, QString::fromStdString(create), QAccessible::PushButton));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->clones().clones().size() == 1; }, 10000));
    EXPECT_EQ(store->clones().clones().front().name, "Spoken");
}

}  // namespace
}  // namespace velmar::app::testing
