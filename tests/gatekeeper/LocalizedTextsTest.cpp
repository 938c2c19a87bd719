/*
 * Checks how the launch alert gets its texts, from an ordered list of preferred languages and an
 * optional resource bundle to the finished string with the application name in place of %@. The
 * fixture writes small string tables into a temporary bundle, and its tests then ask for single
 * texts or for the whole alert. Further tests read the tables of the source tree, find the bundle
 * from an executable's path and turn locale variables into the kind of language tags the lookup
 * takes.
 */
#include <gtest/gtest.h>

#include <map>

#include "gatekeeper/LaunchAlert.h"
#include "gatekeeper/LocalizedTexts.h"
#include "gatekeeper/ResourceBundle.h"
#include "tests/gatekeeper/GatekeeperTestSupport.h"

namespace velmar::gatekeeper {
namespace {

using Key = GatekeeperLocalizationKey;
using testing::writeResourceBundle;
using velmar::testing::TemporaryFolder;

// The EN and ZH prefixes and the two names tell which table a text, and the name put into it, came
// from. None of these texts equals a built-in one, so a fallback can't pass for a table hit.
const std::map<std::string, std::string> englishTable = {
    {"launch.title", "EN title from %@"},
    {"launch.external.message", "EN external, %@"},
    {"launch.authorization_failed.message", "EN failed, %@"},
    {"action.confirm", "EN ok"},
    {"application.name", "EnName"},
};
const std::map<std::string, std::string> chineseTable = {
    {"launch.title", "ZH title from %@"},
    {"launch.external.message", "ZH external, %@"},
    {"launch.authorization_failed.message", "ZH failed, %@"},
    {"action.confirm", "ZH ok"},
    {"application.name", "ZhName"},
};

class LocalizedTextsTest : public ::testing::Test {
protected:
    // Writes one localization per key of tables and returns an optional, as the lookups also take
    // no bundle at all. The files lie under folder_, so the bundle is of use only while the
    // fixture lives, and a second call in a test would write to the same path.
    std::optional<GatekeeperResourceBundle> bundleWith(
        const std::map<std::string, std::map<std::string, std::string>>& tables) {
        const auto path = folder_.path() / resourceBundleName;
        writeResourceBundle(path, tables);
        return GatekeeperResourceBundle{path};
    }

    TemporaryFolder folder_;
};

struct LanguageCase {
    std::vector<std::string> preferred;
    std::string title;
};

class LanguageSelectionTest : public LocalizedTextsTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(LanguageSelectionTest, FirstMatchingLanguageChoosesTheTable) {
    auto bundle = bundleWith({{"en", englishTable}, {"zh-Hans", chineseTable}});
    EXPECT_EQ(localizedText(Key::launchTitle, GetParam().preferred, bundle), GetParam().title);
}

// Tags are tried in order and without regard to case. "zh-Hant-TW" matches neither table, so
// "en-US" after it decides; "fr-FR" is passed over in the same way for "zh-Hans". A bare "zh"
// doesn't count as simplified Chinese. When nothing matches, or the list is empty, the English
// table is used.
INSTANTIATE_TEST_SUITE_P(
    PreferredLanguages, LanguageSelectionTest,
    ::testing::Values(LanguageCase{{"zh-Hans-CN", "en"}, "ZH title from ZhName"},
                      LanguageCase{{"ZH-CN"}, "ZH title from ZhName"},
                      LanguageCase{{"zh-hans"}, "ZH title from ZhName"},
                      LanguageCase{{"zh-Hant-TW", "en-US"}, "EN title from EnName"},
                      LanguageCase{{"fr-FR", "zh-Hans"}, "ZH title from ZhName"},
                      LanguageCase{{"en-GB", "zh-Hans"}, "EN title from EnName"},
                      LanguageCase{{"zh"}, "EN title from EnName"},
                      LanguageCase{{"zh-TW", "fr"}, "EN title from EnName"},
                      LanguageCase{{}, "EN title from EnName"}));

// The language is settled before its table is looked for: "zh-Hans" chooses Chinese, and its
// missing folder leads to the built-in texts, not to the bundle's English table, which would give
// "EN title from EnName".
TEST_F(LocalizedTextsTest, MissingChineseFolderGivesBuiltInEnglishWithBuiltInName) {
    auto bundle = bundleWith({{"en", englishTable}});
    EXPECT_EQ(localizedText(Key::launchTitle, {"zh-Hans"}, bundle), "Please Launch from Velmar");
    EXPECT_EQ(localizedText(Key::confirm, {"zh-Hans"}, bundle), "OK");
}

// The fallback works entry by entry. The title's built-in text still gets the name from the
// Chinese table, hence "Please Launch from ZhName", while the message, whose entry is there, comes
// whole from the table.
TEST_F(LocalizedTextsTest, MissingEntryFallsBackButKeepsTheTablesName) {
    auto table = chineseTable;
    table.erase("launch.title");
    table.erase("action.confirm");
    auto bundle = bundleWith({{"zh-Hans", table}});
    EXPECT_EQ(localizedText(Key::launchTitle, {"zh-CN"}, bundle), "Please Launch from ZhName");
    EXPECT_EQ(localizedText(Key::confirm, {"zh-CN"}, bundle), "OK");
    EXPECT_EQ(localizedText(Key::externalLaunchMessage, {"zh-CN"}, bundle), "ZH external, ZhName");
}

TEST_F(LocalizedTextsTest, FolderWithoutUsableTableFallsBackToBuiltInTexts) {
    auto bundle = bundleWith({});
    // The English file exists but its string is never closed, and the Chinese folder below holds
    // no file at all. Both must end in the same built-in text instead of an error or an empty
    // string.
    velmar::testing::writeTextFile(bundle->path / "Contents/Resources/en.lproj/Localizable.strings",
                                   "\"launch.title\" = \"never closed");
    std::filesystem::create_directories(bundle->path / "Contents/Resources/zh-Hans.lproj");
    for (const auto& languages : {std::vector<std::string>{"en"}, std::vector<std::string>{"zh-CN"}}) {
        EXPECT_EQ(localizedText(Key::authorizationFailedMessage, languages, bundle),
                  "Unable to verify the launch request. Please return to Velmar and try again.");
    }
}

TEST_F(LocalizedTextsTest, NoBundleGivesEveryBuiltInText) {
    // The first argument picks the message: false gives the one for a launch from outside, true
    // the one for a failed authorization. Without a bundle the Chinese preference has no effect.
    EXPECT_EQ(launchAlertTexts(false, {"zh-CN"}, std::nullopt),
              (LaunchAlertTexts{"Please Launch from Velmar",
                                "This clone must be launched securely from Velmar to keep its accounts and data "
                                "isolated.",
                                "OK"}));
    EXPECT_EQ(launchAlertTexts(true, {}, std::nullopt).message,
              "Unable to verify the launch request. Please return to Velmar and try again.");
}

TEST_F(LocalizedTextsTest, TableTextsAreNeverUsedAsFormats) {
    auto table = chineseTable;
    table["launch.title"] = "%d %s %n %@ then %@ and %%";
    table["application.name"] = "%@ %s";
    table["action.confirm"] = "ok %@ %s";
    auto bundle = bundleWith({{"zh-Hans", table}});
    // Just the first %@ is replaced, and the inserted name isn't scanned again: "%n %@ then %@"
    // with the name "%@ %s" becomes "%n %@ %s then %@", where the last %@ is the table's own. The
    // other percent signs stay as written, "%%" included.
    EXPECT_EQ(localizedText(Key::launchTitle, {"zh-CN"}, bundle), "%d %s %n %@ %s then %@ and %%");
    EXPECT_EQ(localizedText(Key::confirm, {"zh-CN"}, bundle), "ok %@ %s");
}

TEST(InstalledResourceBundleTest, CommittedTablesGiveTheAlertInBothLanguages) {
    // These are the tables in the source tree, so a change to their wording has to be made here
    // too. The Chinese texts can't come from the built-in English fallback, which shows that the
    // table was really read.
    GatekeeperResourceBundle bundle{std::filesystem::path(VELMAR_SOURCE_DIR) / "resources/gatekeeper" /
                                    resourceBundleName};
    EXPECT_EQ(launchAlertTexts(true, {"zh-CN"}, bundle),
              (LaunchAlertTexts{"请从 Velmar 启动", "无法验证这次启动请求。请返回 Velmar 后重试。", "好"}));
    EXPECT_EQ(launchAlertTexts(false, {"en-US"}, bundle),
              (LaunchAlertTexts{"Please Launch from Velmar",
                                "This clone must be launched securely from Velmar to keep its accounts and data "
                                "isolated.",
                                "OK"}));
}

TEST(ResourceBundleLocationTest, BundleIsFoundInTheResourcesOfTheEnclosingApplication) {
    TemporaryFolder folder;
    const auto app = folder.path() / "Clone.app";
    // The content is no property list, so this also shows that finding the bundle doesn't depend
    // on parsing its Info.plist.
    velmar::testing::writeTextFile(app / "Contents/Resources" / resourceBundleName / "Contents/Info.plist", "x");
    EXPECT_EQ(loadGatekeeperResourceBundle(app / "Contents/MacOS/VelmarGatekeeper")->path,
              app / "Contents/Resources" / resourceBundleName);
    // Resources is looked for only beside a MacOS folder; from Contents/Other nothing is found,
    // although the bundle exists. An executable outside an application, as in the next check, has
    // its own folder as the resources folder.
    EXPECT_FALSE(loadGatekeeperResourceBundle(app / "Contents/Other/VelmarGatekeeper"));
    EXPECT_EQ(resourcesFolderOf("/opt/velmar/VelmarGatekeeper"), "/opt/velmar");
}

struct EnvironmentCase {
    std::map<std::string, std::string> variables;
    std::vector<std::string> languages;
};

class PreferredLanguagesTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(PreferredLanguagesTest, LocaleVariablesBecomeLanguageTags) {
    const auto& variables = GetParam().variables;
    // Answers like getenv, with null for an unset variable, so that the cases can tell unset from
    // set but empty. The pointers lead into the parameter's map, which outlives the call.
    auto lookup = [&](const char* name) -> const char* {
        auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(preferredLanguagesFromEnvironment(lookup), GetParam().languages);
}

// LANGUAGE's entries come first, then one locale: "zh_CN:en_US" with LANG "fr_FR.UTF-8" gives
// zh-CN, en-US, fr-FR. LC_ALL and LC_MESSAGES each win over LANG, and a winning "C" gives no
// language. Encoding and modifier are cut off, empty variables count as unset, and empty parts of
// "::zh_TW:" are dropped.
INSTANTIATE_TEST_SUITE_P(
    Locales, PreferredLanguagesTest,
    ::testing::Values(
        EnvironmentCase{{{"LANGUAGE", "zh_CN:en_US"}, {"LANG", "fr_FR.UTF-8"}}, {"zh-CN", "en-US", "fr-FR"}},
        EnvironmentCase{{{"LC_ALL", "C"}, {"LANG", "zh_CN.UTF-8"}}, {}},
        EnvironmentCase{{{"LC_MESSAGES", "zh_CN.GB2312@stroke"}, {"LANG", "en_US.UTF-8"}}, {"zh-CN"}},
        EnvironmentCase{{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LANG", "en_GB.UTF-8"}}, {"en-GB"}},
        EnvironmentCase{{{"LANGUAGE", "::zh_TW:"}}, {"zh-TW"}}, EnvironmentCase{{}, {}}));

}  // namespace
}  // namespace velmar::gatekeeper
