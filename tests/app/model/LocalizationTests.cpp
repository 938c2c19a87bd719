/*
 * Checks how the interface language is chosen, how a text is looked up in that language's .strings
 * table, and how the application's name and the arguments are filled in. The language comes from a
 * preferences object that the tests share with Localization and change after building it, so
 * lookups must ask it again. Tables and names come from small bundles written to a temporary
 * folder, and several tests rewrite them between lookups on one object to check that kept tables
 * are renewed. The last tests cover the helpers that read names and language lists, and the
 * preferences object that reads the real settings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include "app/model/Localization.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

namespace fs = std::filesystem;
using velmar::testing::TemporaryFolder;
using velmar::testing::writeTextFile;

using Stored = std::optional<std::vector<LanguagePreferencesProviding::StoredValue>>;

// The interface language that `system` resolves to.
struct ResolutionCase {
    std::string name;
    // None means that nothing is stored; a none inside the list stands for an element that is not
    // a text.
    Stored stored;
    std::vector<std::string> preferred;
    // Counts only when neither list gives a preference.
    std::string localeIdentifier;
    AppLanguage expected;
};

class SystemLanguage : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(SystemLanguage, ResolvesByTheFirstPreference) {
    auto preferences = std::make_shared<FixedLanguagePreferences>();
    preferences->stored = GetParam().stored;
    preferences->preferred = GetParam().preferred;
    preferences->localeIdentifier = GetParam().localeIdentifier;
    // Neither the candidate bundles nor the main bundle hold tables, so the answer can come from
    // the preferences alone.
    Localization localization(preferences, {}, Bundle("/nonexistent"));
    EXPECT_EQ(localization.resolvedLanguage(AppLanguage::system), GetParam().expected);
}

// The order is stored list, preferred list, locale, and only the first entry of the list in use
// counts: {"en-GB", "zh"} gives English although Chinese follows. Every Chinese tag used here,
// whatever its script, region or case, gives simplified Chinese. Another language such as "fr"
// gives English and does not fall through to the locale zh_CN. A stored list that is empty or has
// an element that is not a text is skipped as a whole, so {"zh-Hans", none} with "en-GB" preferred
// gives English.
INSTANTIATE_TEST_SUITE_P(
    Localization, SystemLanguage,
    ::testing::Values(
        ResolutionCase{"TraditionalChineseWithRegion", std::nullopt, {"zh-Hant-TW"}, "en_US",
                       AppLanguage::simplifiedChinese},
        ResolutionCase{"BritishEnglishBeforeChinese", std::nullopt, {"en-GB", "zh"}, "zh_CN", AppLanguage::english},
        ResolutionCase{"French", std::nullopt, {"fr"}, "zh_CN", AppLanguage::english},
        ResolutionCase{"UpperCaseChinese", std::nullopt, {"ZH-hans"}, "en_US", AppLanguage::simplifiedChinese},
        ResolutionCase{"EmptyListFallsToTheLocale", std::nullopt, {}, "zh_CN", AppLanguage::simplifiedChinese},
        ResolutionCase{"PosixLocale", std::nullopt, {}, "C", AppLanguage::english},
        ResolutionCase{"EmptyLocale", std::nullopt, {}, "", AppLanguage::english},
        ResolutionCase{"StoredListComesFirst", Stored{{"zh-Hans", "en"}}, {"en-US"}, "en_US",
                       AppLanguage::simplifiedChinese},
        ResolutionCase{"StoredListWithANumberIsIgnored", Stored{{"zh-Hans", std::nullopt}}, {"en-GB"}, "zh_CN",
                       AppLanguage::english},
        ResolutionCase{"EmptyStoredListIsIgnored", Stored{std::vector<LanguagePreferencesProviding::StoredValue>{}},
                       {"zh-TW"}, "en_US", AppLanguage::simplifiedChinese}),
    [](const auto& info) { return info.param.name; });

TEST(ChosenLanguage, ResolvesToItself) {
    auto preferences = std::make_shared<FixedLanguagePreferences>();
    // The preference is the opposite of the chosen language each time, so following the system by
    // mistake would fail.
    preferences->preferred = {"zh-Hans"};
    Localization localization(preferences, {}, Bundle("/nonexistent"));
    EXPECT_EQ(localization.resolvedLanguage(AppLanguage::english), AppLanguage::english);
    preferences->preferred = {"en"};
    EXPECT_EQ(localization.resolvedLanguage(AppLanguage::simplifiedChinese), AppLanguage::simplifiedChinese);
}

// Bundles on disk: "Code.app" holds the tables, "Main.app" is the running application.
class LocalizationBundles : public ::testing::Test {
protected:
    fs::path code() const { return folder.path() / "Code.app"; }
    // Nothing creates this bundle unless a test writes into it, so by default it is a path without
    // a folder.
    fs::path main() const { return folder.path() / "Main.app"; }

    // For Code.app, "en" and "Localizable" the path is
    // Code.app/Contents/Resources/en.lproj/Localizable.strings.
    void writeTable(const fs::path& bundle, std::string_view language, std::string_view table,
                    const std::string& contents) {
        writeTextFile(bundle / "Contents/Resources" / (std::string(language) + ".lproj") / (std::string(table) + ".strings"),
                      contents);
    }

    // An empty list stands for Code.app alone. The result shares the fixture's preferences
    // pointer, so a test can change the system language afterwards, but each call starts with a
    // new object and no tables kept from earlier lookups.
    Localization localization(std::vector<fs::path> codeBundles = {}) const {
        if (codeBundles.empty()) codeBundles = {code()};
        std::vector<Bundle> bundles;
        for (const auto& path : codeBundles) bundles.emplace_back(path.string());
        return Localization(preferences, bundles, Bundle(main().string()));
    }

    // The Chinese table has only "greeting"; "twice" and "count" are left out, and the missing-key
    // test depends on that. The bundle's name differs by language, which shows which InfoPlist
    // table filled in {appName}.
    void SetUp() override {
        preferences->preferred = {"en-US"};
        writeTable(code(), "en", "Localizable",
                   "\"greeting\" = \"Hello from {appName}\";\n"
                   "\"twice\" = \"{appName} and {appName}\";\n"
                   "\"count\" = \"{appName} has %lld clones of %@\";\n");
        writeTable(code(), "zh-Hans", "Localizable", "\"greeting\" = \"来自 {appName} 的问候\";\n");
        writeTable(code(), "en", "InfoPlist", "\"CFBundleDisplayName\" = \"Code EN\";\n");
        writeTable(code(), "zh-Hans", "InfoPlist", "\"CFBundleDisplayName\" = \"代码\";\n");
    }

    TemporaryFolder folder;
    std::shared_ptr<FixedLanguagePreferences> preferences = std::make_shared<FixedLanguagePreferences>();
};

TEST_F(LocalizationBundles, TextComesFromTheLanguageTableWithTheNameFilledIn) {
    // The name comes from Code.app, where the tables are, and from the language asked for; the
    // main bundle does not exist here.
    EXPECT_EQ(localization().text(TextKey("greeting"), AppLanguage::english), "Hello from Code EN");
    EXPECT_EQ(localization().text(TextKey("greeting"), AppLanguage::simplifiedChinese), "来自 代码 的问候");
    EXPECT_EQ(localization().text(TextKey("twice"), AppLanguage::english), "Code EN and Code EN");
}

TEST_F(LocalizationBundles, SystemLanguageIsReadAgainOnEveryLookup) {
    auto texts = localization();
    EXPECT_EQ(texts.text(TextKey("greeting"), AppLanguage::system), "Hello from Code EN");
    // The object is not rebuilt: the new preference must reach it through the shared pointer.
    preferences->preferred = {"zh-Hant-HK"};
    EXPECT_EQ(texts.text(TextKey("greeting"), AppLanguage::system), "来自 代码 的问候");
}

// Parsed tables are kept, but a table or name rewritten on disk shows at the next lookup,
// also when the new file has the same size, and a removed table is no longer used.
TEST_F(LocalizationBundles, ChangedFilesShowAtTheNextLookup) {
    // One object serves the whole test, since a new one for each lookup would have no kept tables
    // to renew.
    auto texts = localization();
    EXPECT_EQ(texts.text(TextKey("greeting"), AppLanguage::english), "Hello from Code EN");
    writeTable(code(), "en", "Localizable", "\"greeting\" = \"Howdy from {appName}\";\n");
    EXPECT_EQ(texts.text(TextKey("greeting"), AppLanguage::english), "Howdy from Code EN");
    // Same size; the clock may not have ticked since the first write, so the time moves on.
    auto infoPlist = code() / "Contents/Resources/en.lproj/InfoPlist.strings";
    // "Code EN" and "Code XY" have the same length, so only the modification time can reveal the
    // change. It is set to one second after the first write, because a coarse file clock could
    // give both writes the same time.
    auto written = fs::last_write_time(infoPlist);
    writeTable(code(), "en", "InfoPlist", "\"CFBundleDisplayName\" = \"Code XY\";\n");
    fs::last_write_time(infoPlist, written + std::chrono::seconds(1));
    EXPECT_EQ(texts.text(TextKey("greeting"), AppLanguage::english), "Howdy from Code XY");
    fs::remove(code() / "Contents/Resources/en.lproj/Localizable.strings");
    // The removed table must not live on in memory; without it the key itself is the answer.
    EXPECT_EQ(texts.text(TextKey("greeting"), AppLanguage::english), "greeting");
}

TEST_F(LocalizationBundles, MissingKeyGivesTheKeyWithTheNameFilledIn) {
    EXPECT_EQ(localization().text(TextKey("missing.key"), AppLanguage::english), "missing.key");
    // The placeholder is filled in a key that serves as its own text, just as in a table entry.
    EXPECT_EQ(localization().text(TextKey("about {appName}"), AppLanguage::english), "about Code EN");
    // The English table has "twice", but a lookup in Chinese does not borrow from it.
    EXPECT_EQ(localization().text(TextKey("twice"), AppLanguage::simplifiedChinese), "twice");
}

TEST_F(LocalizationBundles, ArgumentsAreFormatted) {
    // The arguments fill the directives in order: 3 goes to %lld and "Notes" to %@.
    EXPECT_EQ(localization().text(TextKey("count"), AppLanguage::english, {3, "Notes"}),
              "Code EN has 3 clones of Notes");
}

// A "%" in the application's name stays text even when the lookup formats its arguments.
TEST_F(LocalizationBundles, PercentInTheNameNeverBecomesADirective) {
    // If this name went into the format unprotected, its %@ and %lld would take the arguments
    // meant for the text and its %% would shrink to a single sign.
    writeTable(code(), "en", "InfoPlist", "\"CFBundleDisplayName\" = \"50%@ %lld %2$@ %%\";\n");
    EXPECT_EQ(localization().text(TextKey("count"), AppLanguage::english, {3, "Notes"}),
              "50%@ %lld %2$@ %% has 3 clones of Notes");
    // Without arguments the name must also come out unchanged, with no trace of the protection
    // needed for formatting. The format from textFormat, by contrast, has to carry the name so
    // that formatText restores the same characters.
    EXPECT_EQ(localization().text(TextKey("greeting"), AppLanguage::english), "Hello from 50%@ %lld %2$@ %%");
    // The format a caller keeps and fills later gives the same text.
    EXPECT_EQ(formatText(localization().textFormat(TextKey("count"), AppLanguage::english), {3, "Notes"}),
              "50%@ %lld %2$@ %% has 3 clones of Notes");
}

TEST_F(LocalizationBundles, DirectTableIsItsOwn) {
    // The same key stands in both tables, so the result shows that the table named in the key
    // decides. The name still comes from InfoPlist.
    writeTable(code(), "en", "DirectLocalizable", "\"greeting\" = \"Direct {appName}\";\n");
    EXPECT_EQ(localization().text(TextKey("greeting", TextTable::directLocalizable), AppLanguage::english),
              "Direct Code EN");
}

TEST_F(LocalizationBundles, BaseBundleIsTheFirstCandidateWithEnglish) {
    fs::path chineseOnly = folder.path() / "ChineseOnly.app";
    writeTable(chineseOnly, "zh-Hans", "Localizable", "\"greeting\" = \"仅中文\";\n");
    // The absent bundle and the one without English are passed over. The choice then holds for all
    // languages: the Chinese text comes from Code.app, although ChineseOnly.app stands earlier and
    // has that key too.
    auto texts = localization({folder.path() / "Absent.app", chineseOnly, code()});
    EXPECT_EQ(texts.baseBundle().path(), code().string());
    EXPECT_EQ(texts.text(TextKey("greeting"), AppLanguage::simplifiedChinese), "来自 代码 的问候");
}

TEST_F(LocalizationBundles, WithoutTablesTheMainBundleAnswersWithKeys) {
    auto texts = localization({folder.path() / "Absent.app"});
    // The main bundle is the last resort even when it does not exist on disk, so a lookup still
    // has a bundle to ask and gives the key.
    EXPECT_EQ(texts.baseBundle().path(), main().string());
    EXPECT_EQ(texts.languageBundle(AppLanguage::english).path(), main().string());
    EXPECT_EQ(texts.text(TextKey("greeting"), AppLanguage::english), "greeting");
}

TEST_F(LocalizationBundles, DisplayNameIsTrimmedAndFallsBackInOrder) {
    auto texts = localization();
    Bundle bundle(main().string());
    // With no Info.plist and no tables, the name is the folder's name without ".app".
    EXPECT_EQ(texts.applicationDisplayName(AppLanguage::english, bundle), "Main");

    writeTextFile(main() / "Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleName</key><string>Info Name</string></dict></plist>\n");
    EXPECT_EQ(texts.applicationDisplayName(AppLanguage::english, bundle), "Info Name");

    writeTable(main(), "en", "InfoPlist", "\"CFBundleDisplayName\" = \"\";\n\"CFBundleName\" = \"  Clone Maker \";\n");
    // The localized table goes before Info.plist. Its empty CFBundleDisplayName is passed over,
    // and CFBundleName is taken without its surrounding spaces.
    EXPECT_EQ(texts.applicationDisplayName(AppLanguage::english, bundle), "Clone Maker");
    // There is no Chinese table yet, so the fallback is Info.plist and not the English table.
    EXPECT_EQ(texts.applicationDisplayName(AppLanguage::simplifiedChinese, bundle), "Info Name");

    // A table that cannot be parsed counts as absent and does not make the lookup fail.
    writeTable(main(), "zh-Hans", "InfoPlist", "this is not a strings file");
    EXPECT_EQ(texts.applicationDisplayName(AppLanguage::simplifiedChinese, bundle), "Info Name");
}

TEST_F(LocalizationBundles, SystemDisplayNameIsTheLocalizedInfoPlist) {
    writeTextFile(main() / "Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleName</key><string>Info Name</string></dict></plist>\n");
    writeTable(main(), "zh-Hans", "InfoPlist", "\"CFBundleDisplayName\" = \"中文名\";\n");
    Bundle bundle(main().string());
    preferences->preferred = {"zh-CN"};
    EXPECT_EQ(localization().applicationDisplayName(AppLanguage::system, bundle), "中文名");
    // English has no table in this bundle, so the answer is the Info.plist name and not the
    // Chinese one that exists.
    preferences->preferred = {"en-GB"};
    EXPECT_EQ(localization().applicationDisplayName(AppLanguage::system, bundle), "Info Name");
}

TEST(InfoDictionaryDisplayName, TakesTheFirstTextWithContent) {
    // A missing dictionary is allowed and gives no name.
    EXPECT_EQ(infoDictionaryDisplayName(nullptr), std::nullopt);
    // The number under the preferred key is passed over like an absent entry, and the next key's
    // text is trimmed to "Name".
    plist::Dictionary dictionary{{"CFBundleDisplayName", plist::Value(std::int64_t{7})},
                                 {"CFBundleName", plist::Value("\n Name\t")}};
    EXPECT_EQ(infoDictionaryDisplayName(&dictionary), "Name");
    // Whitespace alone counts as no content; with both keys unusable there is no name.
    dictionary["CFBundleName"] = plist::Value(" \n");
    EXPECT_EQ(infoDictionaryDisplayName(&dictionary), std::nullopt);
}

TEST(StringArray, IsNoneWhenAnyElementIsNotAText) {
    EXPECT_EQ(stringArray({"en", "zh"}), (std::vector<std::string>{"en", "zh"}));
    // One bad element discards the whole list instead of being dropped, which would move a later
    // language to the front.
    EXPECT_EQ(stringArray({"en", std::nullopt}), std::nullopt);
    // An empty list stays an empty list, distinct from none.
    EXPECT_EQ(stringArray({}), std::vector<std::string>{});
}

// The stored list is the application's own setting; only a list counts, and an element that
// is not a text is reported as such.
TEST(SystemLanguagePreferences, ReadTheStoredListFromTheSettings) {
    QStandardPaths::setTestModeEnabled(true);
    // Must come before the QSettings object is built, because its default constructor takes the
    // organization name at that moment.
    QCoreApplication::setOrganizationName(QStringLiteral("VelmarModelTests"));
    SystemLanguagePreferences preferences;
    QSettings settings;
    settings.setValue(QStringLiteral("AppleLanguages"), QStringList{QStringLiteral("zh-Hant-TW"), QStringLiteral("en")});
    // Writes the pending change out before the preferences object reads the setting.
    settings.sync();
    EXPECT_EQ(preferences.storedLanguages(), Stored({"zh-Hant-TW", "en"}));
    // The number keeps its place in the list as none, so the caller can see that the list is not
    // made of texts alone.
    settings.setValue(QStringLiteral("AppleLanguages"), QVariantList{QStringLiteral("en"), 7});
    settings.sync();
    EXPECT_EQ(preferences.storedLanguages(), Stored({"en", std::nullopt}));
    // QVariant could convert a single text to a list of one, so the stored type itself has to be
    // checked.
    settings.setValue(QStringLiteral("AppleLanguages"), QStringLiteral("en"));
    settings.sync();
    EXPECT_EQ(preferences.storedLanguages(), std::nullopt);
    settings.remove(QStringLiteral("AppleLanguages"));
    settings.sync();
    EXPECT_EQ(preferences.storedLanguages(), std::nullopt);
    QFile::remove(settings.fileName());
    // rmdir removes only an empty folder, so other settings stored there would stay.
    QDir().rmdir(QFileInfo(settings.fileName()).absolutePath());
}

}  // namespace
}  // namespace velmar::app
