#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <map>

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
                      // Blanks of other scripts are blanks too.
                      SanitizedCase{"\u3000\u00a0", 80, "unknown"},
                      SanitizedCase{"微信\u3000工作\u00a0版", 80, "微信 工作 版"},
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

// Every event of the vocabulary: its name and its parameters.
struct EventCase {
    const char* name;
    AnalyticsEvent event;
    std::string eventName;
    std::map<std::string, std::string> parameters;
};

class EventVocabulary : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventVocabulary, NamesEachEventAndSendsOnlyItsPieces) {
    EXPECT_EQ(analyticsEventName(GetParam().event), GetParam().eventName);
    EXPECT_EQ(analyticsEventParameters(GetParam().event), GetParam().parameters);
}

const AnalyticsSourceApplication chrome{"Chrome", "com.google.Chrome"};
constexpr auto app = AnalyticsCloneType::application;
constexpr auto web = AnalyticsCloneType::website;
using Reason = AnalyticsFailureReason;
using Operation = AnalyticsHelperOperation;

// A context whose only reported fact is the required build.
AnalyticsDiagnosticContext buildContext() {
    AnalyticsDiagnosticContext context;
    context.requiredHelperBuild = 12;
    return context;
}

const std::map<std::string, std::string> cloneOfChrome{{"Velmar.cloneType", "application"},
                                                       {"Velmar.sourceApplicationName", "Chrome"},
                                                       {"Velmar.sourceApplicationBundleID", "com.google.Chrome"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> base,
                                        std::map<std::string, std::string> more) {
    base.insert(more.begin(), more.end());
    return base;
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventVocabulary,
    ::testing::Values(
        EventCase{"entrySelected", AnalyticsCloneEntrySelected{web, AnalyticsSource::applicationUninstall},
                  "Velmar.Clone.entrySelected", {{"Velmar.cloneType", "website"}, {"Velmar.source", "application-uninstall"}}},
        EventCase{"promptShown", AnalyticsHelperInstallPromptShown{Operation::update}, "Velmar.Helper.installPromptShown",
                  {{"Velmar.helperOperation", "update"}}},
        EventCase{"installStarted", AnalyticsHelperInstallStarted{Operation::install}, "Velmar.Helper.installStarted",
                  {{"Velmar.helperOperation", "install"}}},
        EventCase{"installSucceeded", AnalyticsHelperInstallSucceeded{Operation::reinstall},
                  "Velmar.Helper.installSucceeded", {{"Velmar.helperOperation", "reinstall"}}},
        EventCase{"installCancelled", AnalyticsHelperInstallCancelled{Operation::install},
                  "Velmar.Helper.installCancelled", {{"Velmar.helperOperation", "install"}}},
        EventCase{"installFailed", AnalyticsHelperInstallFailed{Operation::update, Reason::packageMissing, buildContext()},
                  "Velmar.Helper.installFailed",
                  {{"Velmar.helperOperation", "update"}, {"Velmar.failureReason", "package-missing"},
                   {"Velmar.requiredHelperBuild", "12"}}},
        EventCase{"validationFailed", AnalyticsHelperValidationFailed{Reason::verificationFailed, buildContext()},
                  "Velmar.Helper.validationFailed",
                  {{"Velmar.failureReason", "verification-failed"}, {"Velmar.requiredHelperBuild", "12"}}},
        EventCase{"creationStartedApplication",
                  AnalyticsCloneCreationStarted{app, AnalyticsSource::cloneLibrary, chrome, buildContext()},
                  "Velmar.Clone.creationStarted",
                  with(cloneOfChrome, {{"Velmar.source", "clone-library"}, {"Velmar.requiredHelperBuild", "12"}})},
        // A website reports neither a source application nor a diagnostic.
        EventCase{"creationStartedWebsite",
                  AnalyticsCloneCreationStarted{web, AnalyticsSource::websiteCloneLibrary, chrome, buildContext()},
                  "Velmar.Clone.creationStarted",
                  {{"Velmar.cloneType", "website"}, {"Velmar.source", "website-clone-library"}}},
        EventCase{"creationSucceeded", AnalyticsCloneCreationSucceeded{app, chrome, buildContext()},
                  "Velmar.Clone.creationSucceeded", with(cloneOfChrome, {{"Velmar.requiredHelperBuild", "12"}})},
        EventCase{"creationFailedWebsite", AnalyticsCloneCreationFailed{web, Reason::persistenceFailed, chrome, buildContext()},
                  "Velmar.Clone.creationFailed",
                  {{"Velmar.cloneType", "website"}, {"Velmar.failureReason", "persistence-failed"}}},
        EventCase{"launchRequestedWithoutSource", AnalyticsCloneLaunchRequested{app, AnalyticsSource::menuBar, std::nullopt},
                  "Velmar.Clone.launchRequested", {{"Velmar.cloneType", "application"}, {"Velmar.source", "menu-bar"}}},
        EventCase{"firstLaunch", AnalyticsCloneFirstLaunchSucceeded{app, chrome}, "Velmar.Clone.firstLaunchSucceeded",
                  cloneOfChrome},
        EventCase{"launchFailed", AnalyticsCloneLaunchFailed{web, Reason::webViewFailed, std::nullopt},
                  "Velmar.Clone.launchFailed", {{"Velmar.cloneType", "website"}, {"Velmar.failureReason", "web-view-failed"}}},
        EventCase{"firstOpened", AnalyticsAppFirstOpened{}, "Velmar.App.firstOpened", {}},
        EventCase{"validationSucceeded", AnalyticsHelperValidationSucceeded{}, "Velmar.Helper.validationSucceeded", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyticsValues, EveryRawValueReadsBackAndNothingElseDoes) {
    for (int index = 0; index <= static_cast<int>(AnalyticsFailureReason::webViewFailed); ++index) {
        auto reason = static_cast<AnalyticsFailureReason>(index);
        EXPECT_EQ(analyticsValueFrom<AnalyticsFailureReason>(rawValue(reason)), reason) << rawValue(reason);
    }
    EXPECT_EQ(analyticsValueFrom<AnalyticsSource>("menu-bar"), AnalyticsSource::menuBar);
    EXPECT_EQ(analyticsValueFrom<AnalyticsHelperOperation>("reinstall"), AnalyticsHelperOperation::reinstall);
    EXPECT_EQ(analyticsValueFrom<AnalyticsCloneType>("website"), AnalyticsCloneType::website);
    EXPECT_EQ(analyticsValueFrom<DistributionChannel>("direct"), DistributionChannel::direct);
    EXPECT_EQ(analyticsValueFrom<AnalyticsFailureReason>("launchFailed"), std::nullopt);
    EXPECT_EQ(analyticsValueFrom<AnalyticsSource>("Workspace"), std::nullopt);
}

// The diagnostic context's filters.
struct DiagnosticCase {
    const char* name;
    AnalyticsDiagnosticContext context;
    std::map<std::string, std::string> parameters;
};

class DiagnosticParameters : public ::testing::TestWithParam<DiagnosticCase> {};

TEST_P(DiagnosticParameters, ReportOnlyWhatPassesTheFilters) {
    EXPECT_EQ(GetParam().context.parameters(), GetParam().parameters);
}

AnalyticsDiagnosticContext context(auto fill) {
    AnalyticsDiagnosticContext result;
    fill(result);
    return result;
}

const auto attempt = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

INSTANTIATE_TEST_SUITE_P(
    Contexts, DiagnosticParameters,
    ::testing::Values(
        DiagnosticCase{"onlyRequiredBuild", buildContext(), {{"Velmar.requiredHelperBuild", "12"}}},
        DiagnosticCase{"versions",
                       context([](auto& c) {
                           c.sourceVersion = "10.15+build.7";
                           c.helperVersion = "2.0-beta.3";
                       }),
                       {{"Velmar.sourceApplicationVersion", "10.15+build.7"}, {"Velmar.helperVersion", "2.0-beta.3"}}},
        DiagnosticCase{"notVersions",
                       context([](auto& c) {
                           c.sourceVersion = "1.4 (2)";
                           c.helperVersion = std::string(33, '1');
                       }),
                       {}},
        DiagnosticCase{"sourceWithoutVersion",
                       context([](auto& c) {
                           c.helperVersionSource = "last-status";
                           c.helperBuild = 0;
                       }),
                       {}},
        DiagnosticCase{"sourceWithBuild",
                       context([](auto& c) {
                           c.helperVersionSource = "last-status";
                           c.helperBuild = 7;
                       }),
                       {{"Velmar.helperBuild", "7"}, {"Velmar.helperVersionSource", "last-status"}}},
        DiagnosticCase{"stagesAndPhases",
                       context([](auto& c) {
                           c.attemptID = attempt;
                           c.lastObservedStage = "copying";
                           c.phase = "post-install-validation";
                       }),
                       {{"Velmar.creationAttemptID", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                        {"Velmar.lastObservedStage", "copying"},
                        {"Velmar.failurePhase", "post-install-validation"}}},
        DiagnosticCase{"unknownStageAndPhase",
                       context([](auto& c) {
                           c.lastObservedStage = "uploading";
                           c.phase = "install";
                       }),
                       {}},
        // The failure's own version wins over the context's.
        DiagnosticCase{"failureVersionWins",
                       context([](auto& c) {
                           c.failure = protocol::FailureDiagnostic{"short-id-conflict"};
                           c.failure->sourceVersion = "3.0";
                           c.sourceVersion = "4.0";
                       }),
                       {{"Velmar.diagnosticCode", "short-id-conflict"},
                        {"Velmar.systemErrorDomain", "unknown"},
                        {"Velmar.sourceApplicationVersion", "3.0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app
