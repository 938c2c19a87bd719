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

struct RecordingAnalytics final : AnalyticsClient {
    bool enabled = true;
    std::vector<AnalyticsEvent> events;
    bool isEnabled() const override { return enabled; }
    void track(const AnalyticsEvent& event) override { events.push_back(event); }
};

// One opening after another over the same settings: which of them report the first opening.
struct FirstOpenedCase {
    const char* name;
    std::vector<std::pair<bool, DistributionChannel>> openings;  // client enabled, channel
    std::vector<bool> reported;
};

class FirstOpened : public ::testing::TestWithParam<FirstOpenedCase> {};

TEST_P(FirstOpened, IsReportedOncePerChannelAndOnlyWhereItCanBeSent) {
    QTemporaryDir folder;
    AnalyticsMilestoneStore milestones(std::make_shared<QSettings>(folder.filePath("settings.ini"), QSettings::IniFormat));
    std::vector<bool> reported;
    for (auto [enabled, channel] : GetParam().openings) {
        RecordingAnalytics client;
        client.enabled = enabled;
        recordAppFirstOpened(client, milestones, channel);
        reported.push_back(client.events == std::vector<AnalyticsEvent>{AnalyticsAppFirstOpened{}});
    }
    EXPECT_EQ(reported, GetParam().reported);
}

constexpr auto store = DistributionChannel::appStore;
constexpr auto direct = DistributionChannel::direct;

INSTANTIATE_TEST_SUITE_P(
    Openings, FirstOpened,
    ::testing::Values(FirstOpenedCase{"secondOpeningSendsNothing", {{true, store}, {true, store}}, {true, false}},
                      FirstOpenedCase{"channelsKeepTheirOwnMilestone", {{true, store}, {true, direct}, {true, direct}},
                                      {true, true, false}},
                      FirstOpenedCase{"disabledClientSpendsNothing", {{false, store}, {true, store}}, {false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app
