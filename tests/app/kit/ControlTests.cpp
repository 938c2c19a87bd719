/*
 * Clicks the badge buttons and the feedback link and checks what comes out: signals from the row,
 * addresses from the link. The row only reports requests; its caller answers with setBadge, and
 * the values passed there decide which buttons are enabled. The link asks a callback for its
 * address at the click and opens it through QDesktopServices, where the fixture has put a recorder
 * in place of the browser.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QUrlQuery>

#include "app/kit/BadgePositionControls.h"
#include "app/kit/ButtonStyles.h"
#include "app/kit/FeedbackLink.h"
#include "tests/app/kit/UrlRecorder.h"

namespace velmar::app {
namespace {

// Made after the application object, which the tables' lookup needs.
InterfaceText english() {
    // Each call builds its own tables, and the returned value shares ownership of them, so a
    // control can be given a temporary.
    return {std::make_shared<Localization>(Localization::standard()), AppLanguage::english};
}

// Finds a button by its object name. An unknown name gives null, which the callers do not check,
// so these identifiers must change together with the row's.
QAbstractButton* button(QWidget& row, const char* identifier) {
    return row.findChild<QAbstractButton*>(QString::fromLatin1(identifier));
}

// A badge state and whether the decrease, increase and reset buttons are enabled for it.
struct EnabledCase {
    const char* name;
    CloneBadgePosition position;
    double scale;
    bool smaller;
    bool larger;
    bool reset;
};

class BadgeControlStateTests : public ::testing::TestWithParam<EnabledCase> {};

TEST_P(BadgeControlStateTests, ButtonsThatWouldDoNothingAreDisabled) {
    const EnabledCase& given = GetParam();
    // The state is checked straight after construction, so the constructor must set it without
    // waiting for setBadge.
    BadgePositionControls row(english(), given.position, {given.scale});
    EXPECT_EQ(button(row, "wizard.badgeScale.decrease")->isEnabled(), given.smaller);
    EXPECT_EQ(button(row, "wizard.badgeScale.increase")->isEnabled(), given.larger);
    EXPECT_EQ(button(row, "wizard.badgePosition.reset")->isEnabled(), given.reset);
    // The arrows never are, even at the limits.
    for (const char* arrow : {"wizard.badgePosition.left", "wizard.badgePosition.up", "wizard.badgePosition.down",
                              "wizard.badgePosition.right"})
        EXPECT_TRUE(button(row, arrow)->isEnabled()) << arrow;
}

const CloneBadgePosition standard = CloneBadgePosition::standard();
// Reset is enabled as soon as either value differs from the standard: "slightlyLarger" changes
// just the scale, "movedRight" just the position. At 0.7 and 1.4 the button that would go further
// is off. "atTheLimits" sits at the leftmost position, and its left arrow must still be enabled.
INSTANTIATE_TEST_SUITE_P(
    PositionsAndScales, BadgeControlStateTests,
    ::testing::Values(EnabledCase{"standard", standard, 1.0, true, true, false},
                      EnabledCase{"smallest", standard, 0.7, false, true, true},
                      EnabledCase{"largest", standard, 1.4, true, false, true},
                      EnabledCase{"slightlyLarger", standard, 1.1, true, true, true},
                      EnabledCase{"movedRight", standard.moved(BadgeMoveDirection::right), 1.0, true, true, true},
                      EnabledCase{"atTheLimits", {CloneBadgePosition::minimumHorizontal, 0}, 1.0, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BadgeControlTests, EachButtonReportsItsStepAndTheRowFollowsTheCaller) {
    BadgePositionControls row(english(), CloneBadgePosition::standard(), CloneBadgeScale::standard());
    std::vector<BadgeMoveDirection> moves;
    std::vector<BadgeScaleDirection> resizes;
    int resets = 0;
    // Signals reach these lambdas during click() itself, so the vectors can be compared without
    // running an event loop.
    QObject::connect(&row, &BadgePositionControls::moveRequested, [&](BadgeMoveDirection d) { moves.push_back(d); });
    QObject::connect(&row, &BadgePositionControls::resizeRequested,
                     [&](BadgeScaleDirection d) { resizes.push_back(d); });
    QObject::connect(&row, &BadgePositionControls::resetRequested, [&] { ++resets; });

    for (const char* arrow : {"wizard.badgePosition.left", "wizard.badgePosition.up", "wizard.badgePosition.down",
                              "wizard.badgePosition.right"})
        button(row, arrow)->click();
    button(row, "wizard.badgeScale.decrease")->click();
    button(row, "wizard.badgeScale.increase")->click();
    EXPECT_EQ(moves, (std::vector{BadgeMoveDirection::left, BadgeMoveDirection::up, BadgeMoveDirection::down,
                                  BadgeMoveDirection::right}));
    EXPECT_EQ(resizes, (std::vector{BadgeScaleDirection::decrease, BadgeScaleDirection::increase}));

    // The row never changes the badge itself: reset stays disabled until the caller moves it.
    QAbstractButton* reset = button(row, "wizard.badgePosition.reset");
    EXPECT_FALSE(reset->isEnabled());
    row.setBadge(CloneBadgePosition::standard().moved(BadgeMoveDirection::right), CloneBadgeScale::standard());
    // Has to hold before the click, because click() on a disabled button emits nothing and the
    // count below would then fail for the wrong reason.
    ASSERT_TRUE(reset->isEnabled());
    reset->click();
    EXPECT_EQ(resets, 1);
    row.setBadge(CloneBadgePosition::standard(), CloneBadgeScale::standard());
    EXPECT_FALSE(reset->isEnabled());

    // A disabled button does not react.
    row.setBadge(CloneBadgePosition::standard(), {0.7});
    button(row, "wizard.badgeScale.decrease")->click();
    // Still the two requests from above: 0.7 is the smallest scale, so the third click was
    // ignored.
    EXPECT_EQ(resizes.size(), 2u);
    EXPECT_EQ(button(row, "wizard.badgePosition.left")->accessibleName(), QStringLiteral("Move badge left"));
}

// Catches https addresses for the length of one test. The handler is registered for the whole
// process and refers to a member, so the destructor removes it before that member goes.
struct FeedbackFixture : ::testing::Test {
    UrlRecorder opened;
    // Each question the link put to the callback, in order, with the language and code it passed.
    std::vector<std::pair<AppLanguage, std::optional<std::string>>> asked;

    FeedbackFixture() { QDesktopServices::setUrlHandler(QStringLiteral("https"), &opened, "open"); }
    ~FeedbackFixture() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }

    // The callback writes into this fixture and so must not outlive it; the link that holds it is
    // local to the test body. Without a code the error_code item is left out of the query, not
    // sent empty.
    FeedbackAddress address() {
        return [this](AppLanguage language, const std::optional<std::string>& code) {
            asked.emplace_back(language, code);
            QUrl url(QStringLiteral("https://feedback.example.org/feedback"));
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("language"), language == AppLanguage::english ? "en" : "zh-Hans");
            if (code) query.addQueryItem(QStringLiteral("error_code"), QString::fromStdString(*code));
            url.setQuery(query);
            return url;
        };
    }
};

TEST_F(FeedbackFixture, OpensTheAddressForTheLanguageAndCodeItHoldsWhenClicked) {
    FeedbackLink link(address(), english(), std::string("E42"));
    EXPECT_EQ(link.text(), QStringLiteral("Report a Problem"));
    EXPECT_EQ(buttonRole(&link), ButtonRole::quiet);
    link.click();
    // Asserted, not expected, because the next line reads the first element.
    ASSERT_EQ(opened.urls.size(), 1u);
    EXPECT_EQ(opened.urls[0].toString(), QStringLiteral("https://feedback.example.org/feedback?language=en&error_code=E42"));

    // A new language and no code give the next address; nothing is kept from before.
    link.setLanguage({english().localization, AppLanguage::simplifiedChinese});
    link.setErrorCode(std::nullopt);
    EXPECT_EQ(link.text(), QStringLiteral("反馈问题"));
    link.click();
    ASSERT_EQ(opened.urls.size(), 2u);
    EXPECT_EQ(opened.urls[1].toString(), QStringLiteral("https://feedback.example.org/feedback?language=zh-Hans"));
    // The cleared code reaches the callback as no value at all, not as an empty string.
    EXPECT_EQ(asked.back().second, std::nullopt);
}

}  // namespace
}  // namespace velmar::app
