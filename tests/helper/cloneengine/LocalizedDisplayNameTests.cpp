/*
 * Runs writeLocalizedDisplayName against a bundle built in a temporary folder and checks what ends
 * up in the InfoPlist.strings of the localization folders. Each test first lays out
 * Contents/Resources, then opens the bundle and makes the call, and last reads the tree back by
 * path. Besides the normal update, the cases cover a bundle with no localization yet, a strings
 * file of the wrong shape, and links in place of the strings file or of the whole resources
 * folder.
 */
#include <gtest/gtest.h>

#include "helper/cloneengine/LocalizedDisplayNames.h"
#include "tests/helper/cloneengine/CreationTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using protocol::HelperErrorCode;
using protocol::HelperFailure;
using namespace testing;
using velmar::testing::readTextFile;
using velmar::testing::writeTextFile;

class LocalizedDisplayNameTest : public ::testing::Test {
protected:
    fsys::path resources() const { return bundle / "Contents/Resources"; }
    plist::Dictionary strings(const std::string& language) const {
        return readDictionary(resources() / (language + ".lproj") / "InfoPlist.strings");
    }
    // Lists every entry, not just localization folders, so a stray file left in Resources would
    // also break a comparison. Sorted because directory iteration has no defined order.
    std::vector<std::string> languageFolders() const {
        std::vector<std::string> names;
        for (const auto& entry : fsys::directory_iterator(resources())) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Call it after the test has laid out its tree; creating the folder here changes nothing if it
    // already exists. The check is an EXPECT because ASSERT macros need a function returning void.
    OpenedBundle opened() const {
        fsys::create_directories(bundle);
        auto opened = OpenedBundle::open(bundle);
        EXPECT_TRUE(opened) << opened.error().message;
        return std::move(*opened);
    }

    velmar::testing::TemporaryFolder folder;
    // Must stay declared after `folder`: members are initialized in declaration order, and this
    // one reads the folder's path.
    fsys::path bundle = folder.path() / "Copy.app";
};

TEST_F(LocalizedDisplayNameTest, EveryLocalizationGetsTheNameAndKeepsItsOtherKeys) {
    fsys::create_directories(resources() / "en.lproj");
    ASSERT_TRUE(plist::writeXmlFileAtomically(resources() / "en.lproj/InfoPlist.strings",
                                              plist::Value(plist::Dictionary{{"NSHumanReadableCopyright", "(c)"},
                                                                             {"CFBundleDisplayName", "Old"}})));
    // The classic table form, as many applications ship it.
    writeTextFile(resources() / "zh-Hans.lproj/InfoPlist.strings",
                  "/* 名称 */\n\"CFBundleName\" = \"示例\";\n\"NSMicrophoneUsageDescription\" = \"说话\";\n");
    // A localization folder without a strings file: the file has to be created, holding the
    // display name alone.
    fsys::create_directories(resources() / "Base.lproj");

    ASSERT_TRUE(writeLocalizedDisplayName(opened(), "工作分身", std::string("en")));

    EXPECT_EQ(strings("en"), (plist::Dictionary{{"CFBundleDisplayName", "工作分身"}, {"NSHumanReadableCopyright", "(c)"}}));
    EXPECT_EQ(strings("zh-Hans"), (plist::Dictionary{{"CFBundleDisplayName", "工作分身"},
                                                     {"CFBundleName", "示例"},
                                                     {"NSMicrophoneUsageDescription", "说话"}}));
    // The dictionary comparison above covers only the contents; this pins the form, since the text
    // table must come back as an XML property list.
    EXPECT_TRUE(readTextFile(resources() / "zh-Hans.lproj/InfoPlist.strings").starts_with("<?xml"));
    EXPECT_EQ(strings("Base"), (plist::Dictionary{{"CFBundleDisplayName", "工作分身"}}));
    // The development region "en" already has a folder, so the list must be the three that were
    // set up and nothing more.
    EXPECT_EQ(languageFolders(), (std::vector<std::string>{"Base.lproj", "en.lproj", "zh-Hans.lproj"}));
}

struct RegionCase {
    const char* name;
    std::optional<std::string> developmentRegion;
    // Includes the suffix. The test takes the stem, so "zh_CN.lproj" becomes "zh_CN", and
    // strings() appends ".lproj" again.
    std::string createdFolder;
};

class CreatedLocalizationTest : public LocalizedDisplayNameTest, public ::testing::WithParamInterface<RegionCase> {};

TEST_P(CreatedLocalizationTest, ABundleWithoutLocalizationsGetsOne) {
    // Entries that only look like localization folders do not count.
    const auto elsewhere = folder.path() / "elsewhere";
    fsys::create_directories(elsewhere);
    // A hidden name, an upper-case suffix and a link to a folder. If one of them counted as a
    // localization, the name could land there instead of in a newly created folder.
    fsys::create_directories(resources() / ".de.lproj");
    fsys::create_directories(resources() / "FR.LPROJ");
    fsys::create_directory_symlink(elsewhere, resources() / "it.lproj");

    ASSERT_TRUE(writeLocalizedDisplayName(opened(), "Work", GetParam().developmentRegion));

    EXPECT_EQ(strings(fsys::path(GetParam().createdFolder).stem()), (plist::Dictionary{{"CFBundleDisplayName", "Work"}}));
    EXPECT_TRUE(fsys::is_empty(elsewhere));
    EXPECT_TRUE(fsys::is_empty(resources() / ".de.lproj"));
    EXPECT_TRUE(fsys::is_empty(resources() / "FR.LPROJ"));
}

// A plain region such as "zh_CN" names the new folder itself; one with a space or parenthesis, an
// empty one and a missing one all fall back to "en".
INSTANTIATE_TEST_SUITE_P(Cases, CreatedLocalizationTest,
                         ::testing::Values(RegionCase{"PlainRegion", "zh_CN", "zh_CN.lproj"},
                                           RegionCase{"RegionWithSpace", "zh CN", "en.lproj"},
                                           RegionCase{"RegionWithParenthesis", "English(US)", "en.lproj"},
                                           RegionCase{"EmptyRegion", "", "en.lproj"},
                                           RegionCase{"NoRegion", std::nullopt, "en.lproj"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalizedDisplayNameTest, AStringsFileThatIsNoDictionaryStopsThePass) {
    fsys::create_directories(resources() / "de.lproj");
    fsys::create_directories(resources() / "fr.lproj");
    // A well-formed property list whose top level is an array, so the failure comes from its
    // structure and not from parsing.
    ASSERT_TRUE(plist::writeXmlFileAtomically(resources() / "fr.lproj/InfoPlist.strings", plist::Value(plist::Array{"a"})));
    fsys::create_directories(resources() / "zh.lproj");

    auto written = writeLocalizedDisplayName(opened(), "Work", std::nullopt);
    ASSERT_FALSE(written);
    const auto file = resources() / "fr.lproj/InfoPlist.strings";
    EXPECT_EQ(written.error(),
              (HelperFailure{HelperErrorCode::unsupportedStructure, "应用本地化名称格式无效。", file.string(), std::nullopt}));
    // Folders are handled in name order without rollback: "de" keeps its new name, "fr" fails, and
    // "zh" is never reached.
    EXPECT_EQ(strings("de"), (plist::Dictionary{{"CFBundleDisplayName", "Work"}}));
    EXPECT_FALSE(fsys::exists(resources() / "zh.lproj/InfoPlist.strings"));
}

TEST_F(LocalizedDisplayNameTest, AStringsFileThatIsALinkIsNotReadThrough) {
    const auto secret = folder.path() / "secret.plist";
    ASSERT_TRUE(plist::writeXmlFileAtomically(secret, plist::Value(plist::Dictionary{{"token", "hidden"}}), 0600));
    fsys::create_directories(resources() / "en.lproj");
    fsys::create_symlink(secret, resources() / "en.lproj/InfoPlist.strings");

    auto written = writeLocalizedDisplayName(opened(), "Work", std::nullopt);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "无法更新应用本地化名称。");
    // Replacing the file by a rename would leave the target intact yet remove the link, so both
    // are checked.
    EXPECT_TRUE(fsys::is_symlink(resources() / "en.lproj/InfoPlist.strings"));
    EXPECT_EQ(readDictionary(secret), (plist::Dictionary{{"token", "hidden"}}));
}

TEST_F(LocalizedDisplayNameTest, AResourcesFolderThatIsALinkIsNotWrittenThrough) {
    const auto elsewhere = folder.path() / "elsewhere";
    // The link's target holds a localization folder, so following the link would find a place to
    // write and leave a file behind.
    fsys::create_directories(elsewhere / "en.lproj");
    fsys::create_directories(bundle / "Contents");
    fsys::create_directory_symlink(elsewhere, resources());

    auto written = writeLocalizedDisplayName(opened(), "Work", std::nullopt);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, HelperErrorCode::internalFailure);
    EXPECT_TRUE(fsys::is_empty(elsewhere / "en.lproj"));
}

}  // namespace
}  // namespace velmar::helper
