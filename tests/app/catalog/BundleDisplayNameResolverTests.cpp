// The name a bundle gives itself in an interface language.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/catalog/BundleDisplayNameResolver.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

// One question to the resolver: a bundle, the interface language asked for and the name due.
struct NameCase {
    const char* name;
    std::string bundle;
    AppLanguage language;
    // None where the bundle does not exist, which is different from a bundle that has no name of
    // its own.
    std::optional<std::string> expected;
};

class BundleDisplayNameResolverTest : public ::testing::TestWithParam<NameCase> {
protected:
    QTemporaryDir folder;
    // Initialised from `folder`, so it must stay declared after it: members are initialised in the
    // order of declaration.
    std::filesystem::path root = folder.path().toStdString();

    // Writes the strings table of one localization; its folder keeps the spelling given, such as
    // "zh_CN" or "zh-Hant".
    void writeStrings(const std::string& bundle, const std::string& localization, const std::string& text) {
        writeBytes(root / bundle / "Contents/Resources" / (localization + ".lproj") / "InfoPlist.strings", text);
    }

    void SetUp() override {
        // Unlike each localized name, so a result of "Info Name" shows that no localization was
        // taken.
        const std::string named = "<key>CFBundleName</key><string>Info Name</string>";
        // Localized as "zh_CN" and "en".
        writeApplicationBundle(root / "Regional.app", named);
        // The blanks around the name are on purpose: the expected result is without them.
        writeStrings("Regional.app", "zh_CN", "\"CFBundleDisplayName\" = \"  微信 \";");
        writeStrings("Regional.app", "en", "\"CFBundleName\" = \"WeChat\";");
        // Only traditional Chinese and English: Simplified Chinese never falls to the other
        // script, it takes the plain name.
        writeApplicationBundle(root / "Traditional.app", named);
        writeStrings("Traditional.app", "zh-Hant", "\"CFBundleName\" = \"微信繁體\";");
        writeStrings("Traditional.app", "en", "\"CFBundleName\" = \"WeChat\";");
        // Taiwan's name serves a Hong Kong reader; a Chinese name of no script serves both.
        writeApplicationBundle(root / "Hong Kong.app", named);
        writeStrings("Hong Kong.app", "zh_TW", "\"CFBundleName\" = \"微信繁體\";");
        writeApplicationBundle(root / "Scriptless.app", named);
        writeStrings("Scriptless.app", "zh", "\"CFBundleName\" = \"微信\";");
        // Strings without a name, and a blank display name before the bundle name.
        writeApplicationBundle(root / "Unnamed Strings.app",
                               "<key>CFBundleDisplayName</key><string> </string>" + named);
        writeStrings("Unnamed Strings.app", "en", "\"NSHumanReadableCopyright\" = \"(c)\";");
        // Named nowhere: its file name.
        writeApplicationBundle(root / "Plain Tool.app", "<key>CFBundleIdentifier</key><string>com.example.tool</string>");
    }
};

TEST_P(BundleDisplayNameResolverTest, TakesTheClosestLocalizationThenTheInfoThenTheFileName) {
    const bool hongKong = GetParam().bundle == "Hong Kong.app";
    BundleDisplayNameResolver resolver([hongKong] {
        // The user's languages, in order of preference. No bundle has French, so "Regional.app"
        // under the system language must go on to zh-Hans-CN and find its "zh_CN" table rather
        // than settle for English.
        return hongKong ? std::vector<std::string>{"zh-HK"} : std::vector<std::string>{"fr-FR", "zh-Hans-CN"};
    });
    // Compared as optionals, so the same line covers the missing bundle.
    EXPECT_EQ(resolver.resolve(root / GetParam().bundle, GetParam().language), GetParam().expected);
}

// "Regional.app" is asked three ways to show that the language alone changes the answer. "Plain
// Tool.app" loses its extension when its file name serves as the name, and "Gone.app" is a folder
// SetUp never writes.
INSTANTIATE_TEST_SUITE_P(
    Names, BundleDisplayNameResolverTest,
    ::testing::Values(NameCase{"regionalChinese", "Regional.app", AppLanguage::simplifiedChinese, "微信"},
                      NameCase{"english", "Regional.app", AppLanguage::english, "WeChat"},
                      NameCase{"systemLanguagesInOrder", "Regional.app", AppLanguage::system, "微信"},
                      NameCase{"neverAnotherScript", "Traditional.app", AppLanguage::simplifiedChinese, "Info Name"},
                      NameCase{"sameScriptOtherRegion", "Hong Kong.app", AppLanguage::system, "微信繁體"},
                      NameCase{"scriptlessChinese", "Scriptless.app", AppLanguage::simplifiedChinese, "微信"},
                      NameCase{"stringsWithoutName", "Unnamed Strings.app", AppLanguage::english, "Info Name"},
                      NameCase{"fileName", "Plain Tool.app", AppLanguage::english, "Plain Tool"},
                      NameCase{"missingBundle", "Gone.app", AppLanguage::english, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app::testing
