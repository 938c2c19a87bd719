// The quick picks: the interface language's list, catalogue order, one application per
// definition, bundle identifiers compared ignoring case.
#include <gtest/gtest.h>

#include "app/screens/clonewizard/QuickCloneApplications.h"

namespace velmar::app {
namespace {

// Each descriptor gets a fresh random id, so two entries with the same bundle identifier are still
// two different applications. Fields not set here keep their defaults.
ApplicationDescriptor application(std::string name, std::string bundleIdentifier) {
    ApplicationDescriptor descriptor;
    descriptor.id = Uuid::random();
    descriptor.name = std::move(name);
    descriptor.bundleIdentifier = std::move(bundleIdentifier);
    return descriptor;
}

// Keeps order and repeats, so a comparison with the expected names also catches a wrong order or a
// second copy.
std::vector<std::string> names(const std::vector<ApplicationDescriptor>& applications) {
    std::vector<std::string> found;
    for (const auto& one : applications) found.push_back(one.name);
    return found;
}

// The title becomes the last part of the test's name, so it has to be unique among the cases and
// made of letters, digits or underscores. An empty expected list means that no quick pick is
// offered.
struct QuickCase {
    const char* title;
    std::vector<std::pair<std::string, std::string>> sources;  // name, bundle identifier
    AppLanguage language;
    std::vector<std::string> expected;
};

class QuickCloneApplicationsTest : public ::testing::TestWithParam<QuickCase> {};

TEST_P(QuickCloneApplicationsTest, OffersTheCataloguesApplicationsInItsOrder) {
    std::vector<ApplicationDescriptor> sources;
    // The sources go in exactly as the case lists them, which lets a case put them in another
    // order than the catalogue's.
    for (const auto& [name, identifier] : GetParam().sources) sources.push_back(application(name, identifier));
    EXPECT_EQ(names(quickCloneApplications(sources, GetParam().language)), GetParam().expected);
}

// Two cases look alike but settle different ties. In FirstOfTwoCopies both sources carry one
// identifier, so the earlier source, "Slack A", is kept. In DingTalkFirstIdentifierWins the
// sources carry different identifiers of one definition, and "DingTalk" wins although it is listed
// second: the definition's order of identifiers counts before the order of the sources.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuickCloneApplicationsTest,
    ::testing::Values(
        QuickCase{"NoneOfTheCatalogue", {{"Editor", "com.example.editor"}}, AppLanguage::english, {}},
        QuickCase{"CatalogueOrderNotSourceOrder",
                  {{"Telegram", "com.tdesktop.Telegram"}, {"Editor", "com.example.editor"}, {"Discord", "com.hnc.Discord"}},
                  AppLanguage::english,
                  {"Discord", "Telegram"}},
        QuickCase{"CaseIgnored", {{"Slack Beta", "COM.TINYSPECK.SLACKMACGAP"}}, AppLanguage::english, {"Slack Beta"}},
        QuickCase{"FirstOfTwoCopies",
                  {{"Slack A", "com.tinyspeck.slackmacgap"}, {"Slack B", "com.tinyspeck.slackmacgap"}},
                  AppLanguage::english,
                  {"Slack A"}},
        QuickCase{"ChromeOnlyInTheChineseList", {{"Chrome", "com.google.Chrome"}}, AppLanguage::english, {}},
        QuickCase{"ChineseList",
                  {{"Chrome", "com.google.Chrome"}, {"WeChat", "com.tencent.xinWeChat"}, {"Slack", "com.tinyspeck.slackmacgap"}},
                  AppLanguage::simplifiedChinese,
                  {"WeChat", "Chrome"}},
        QuickCase{"DingTalkUnderItsSecondIdentifier", {{"DingTalk", "com.alibaba.DingTalkMac"}},
                  AppLanguage::simplifiedChinese, {"DingTalk"}},
        QuickCase{"DingTalkFirstIdentifierWins",
                  {{"DingTalk Old", "com.alibaba.DingTalkMac"}, {"DingTalk", "5ZSL2CJU2T.com.dingtalk.mac"}},
                  AppLanguage::simplifiedChinese,
                  {"DingTalk"}}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace
}  // namespace velmar::app
