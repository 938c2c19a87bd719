#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/services/AnalyticsEvent.h"
#include "app/services/AnalyticsMilestoneStore.h"

namespace velmar::app {
namespace {

struct SanitizedCase {
    std::string text;
    std::size_t limit;
    std::string expected;
};

class SanitizedText : public ::testing::TestWithParam<SanitizedCase> {};

TEST_P(SanitizedText, JoinsWordsAndCutsAtCharacters) {
    const auto& [text, limit, expected] = GetParam();
    EXPECT_EQ(AnalyticsSourceApplication::sanitizedText(text, limit), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizedText,
    ::testing::Values(SanitizedCase{"  Google\t Chrome\n", 80, "Google Chrome"},
                      SanitizedCase{" \n\t ", 80, "unknown"}, SanitizedCase{"", 80, "unknown"},
                      SanitizedCase{"abc def", 5, "abc d"},
                      // Multi-byte characters and joined emoji count once each.
                      SanitizedCase{"微信 👩‍💻x", 4, "微信 👩‍💻"}));

TEST(DistributionChannel, OnlyTheWordDirectMakesADirectBuild) {
    EXPECT_EQ(distributionChannelFrom("direct"), DistributionChannel::direct);
    EXPECT_EQ(distributionChannelFrom("Direct"), DistributionChannel::appStore);
    EXPECT_EQ(distributionChannelFrom(std::nullopt), DistributionChannel::appStore);
    EXPECT_EQ(milestoneWord(DistributionChannel::direct), "direct");
    EXPECT_EQ(milestoneWord(DistributionChannel::appStore), "app-store");
}

TEST(AnalyticsMilestoneStore, MarksEachMilestoneOnceAcrossStoresOverTheSameSettings) {
    QTemporaryDir folder;
    auto file = folder.filePath("settings.ini");
    AnalyticsMilestoneStore first(std::make_shared<QSettings>(file, QSettings::IniFormat));
    EXPECT_TRUE(first.markIfFirst("first-clone-launch.direct.application"));
    EXPECT_FALSE(first.markIfFirst("first-clone-launch.direct.application"));
    EXPECT_TRUE(first.markIfFirst("first-clone-launch.app-store.application"));

    auto settings = std::make_shared<QSettings>(file, QSettings::IniFormat);
    EXPECT_TRUE(settings->value("Velmar.analytics.milestone.v1.first-clone-launch.direct.application").toBool());
    AnalyticsMilestoneStore later(settings);
    EXPECT_FALSE(later.markIfFirst("first-clone-launch.direct.application"));
}

}  // namespace
}  // namespace velmar::app
