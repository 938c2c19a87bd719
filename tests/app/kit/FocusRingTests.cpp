// Every control of the kit that takes the keyboard's focus shows it, in both looks: the same
// control grabbed with and without the focus differs, for filled buttons too (whose fill would
// swallow a ring in the highlight colour), once the keyboard has moved the focus; a click alone
// shows none. The focused grabs are kept as screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <functional>

#include "app/kit/ButtonStyles.h"
#include "app/kit/Palette.h"
#include "app/kit/SegmentedControl.h"
#include "app/kit/SymbolButton.h"
#include "tests/app/screens/ScreenshotFiles.h"

namespace velmar::app {
namespace {

struct FocusCase {
    const char* name;
    std::function<QWidget*(QWidget& parent)> make;
};

QWidget* roleButton(QWidget& parent, ButtonRole role, const char* label) {
    auto* button = new QPushButton(QString::fromLatin1(label), &parent);
    applyButtonRole(*button, role);
    return button;
}

const FocusCase focusCases[] = {
    {"PrimaryButton", [](QWidget& parent) { return roleButton(parent, ButtonRole::primary, "New App Clone"); }},
    {"DestructiveButton", [](QWidget& parent) { return roleButton(parent, ButtonRole::destructive, "Delete"); }},
    {"QuietButton", [](QWidget& parent) { return roleButton(parent, ButtonRole::quiet, "Cancel"); }},
    {"SymbolButton", [](QWidget& parent) { return new SymbolButton("plus", QSize(28, 28), 13, &parent); }},
    {"Segment",
     [](QWidget& parent) {
         auto* control = new SegmentedControl(&parent);
         control->addSegment(QStringLiteral("applications"))->setText(QStringLiteral("Applications"));
         auto* websites = control->addSegment(QStringLiteral("websites"));
         websites->setText(QStringLiteral("Websites"));
         return websites;
     }},
};

struct Look {
    const char* name;
    QPalette (*palette)();
};

const Look looks[] = {{"Light", [] { return QApplication::style()->standardPalette(); }},
                      {"Dark", [] { return Palette::dark(); }}};

class FocusShown : public ::testing::TestWithParam<std::tuple<FocusCase, Look>> {};

TEST_P(FocusShown, TheFocusedControlDiffersFromTheUnfocusedOne) {
    const auto& [control, look] = GetParam();
    QWidget window;
    window.setPalette(look.palette());
    window.setAutoFillBackground(true);
    auto* row = new QHBoxLayout(&window);
    auto* other = new QPushButton(QStringLiteral("Other"), &window);
    row->addWidget(other);
    QWidget* widget = control.make(window);
    row->addWidget(widget);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_FALSE(widget->hasFocus());
    const QImage unfocused = widget->grab().toImage();
    // Clicked, before any key moved the focus: no ring, as the desktop's style draws none.
    widget->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(widget->hasFocus());
    EXPECT_EQ(widget->grab().toImage(), unfocused);
    other->setFocus(Qt::MouseFocusReason);
    // As the Tab key moves it: the keyboard has moved the window's focus.
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    widget->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(widget->hasFocus());
    const QImage focused = widget->grab().toImage();

    ASSERT_EQ(focused.size(), unfocused.size());
    int changed = 0;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x) changed += focused.pixel(x, y) != unfocused.pixel(x, y);
    // A ring around (or inside) the control: many pixels, not a stray one.
    EXPECT_GT(changed, 2 * (focused.width() + focused.height()) / 3) << "pixels changed by the focus: " << changed;
    focused.save(testing::screenshotPathIn(QStringLiteral("kit"),
                                           QStringLiteral("focused-%1-%2.png")
                                               .arg(QLatin1String(control.name), QLatin1String(look.name))));
}

INSTANTIATE_TEST_SUITE_P(Controls, FocusShown,
                         ::testing::Combine(::testing::ValuesIn(focusCases), ::testing::ValuesIn(looks)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace velmar::app
