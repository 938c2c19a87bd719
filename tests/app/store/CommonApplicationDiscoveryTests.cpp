// The well-known applications a first run finds installed.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/store/CommonApplicationDiscovery.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

namespace fs = std::filesystem;

// Runs the discovery service over real bundles written to a temporary folder and checks what it
// reports. Each table row names a language and the identifiers to install; the parameterized test
// writes one bundle per identifier, calls discover() for that language and compares the
// identifiers found, in order. The last test hands in its own definitions instead, to show the
// merging of equal applications and the limit on the result.
struct DiscoveryCase {
    const char* name;
    AppLanguage language;
    std::vector<std::string> installed;  // bundle identifiers, each in a bundle of its own
    std::vector<std::string> expected;   // bundle identifiers found, in order
};

class CommonApplicationDiscoveryTest : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(CommonApplicationDiscoveryTest, FindsTheInstalledOnesInListOrder) {
    QTemporaryDir folder;
    fs::path root = folder.path().toStdString();
    int count = 0;
    // The folders are called App1.app, App2.app and so on, so a match has to come from the
    // CFBundleIdentifier inside the bundle and not from its name.
    for (const auto& identifier : GetParam().installed)
        writeApplicationBundle(root / ("App" + std::to_string(++count) + ".app"),
                               "<key>CFBundleIdentifier</key><string>" + identifier +
                                   "</string><key>CFBundleShortVersionString</key><string>1</string>");
    CommonApplicationDiscoveryService service({.locator = std::make_shared<ApplicationFolderLocator>(std::vector{root}),
                                               .metadataReader = std::make_shared<BundleApplicationMetadataReader>(false),
                                               .localization = std::make_shared<Localization>(shippedLocalization())});

    std::vector<std::string> found;
    for (const auto& record : service.discover(GetParam().language)) {
        found.push_back(record.bundleIdentifier);
        // The record points to the application by its identifier, not by the temporary path where
        // the bundle was found.
        EXPECT_EQ(record.locator, ApplicationLocator::launchServices(record.bundleIdentifier));
    }
    // Comparing whole vectors checks order and absence at once. In ChineseInListOrder the second
    // identifier installed is expected first, and the third, which is installed too, must not
    // appear.
    EXPECT_EQ(found, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, CommonApplicationDiscoveryTest,
    ::testing::Values(
        DiscoveryCase{"ChineseInListOrder", AppLanguage::simplifiedChinese,
                      {"com.google.Chrome", "com.tencent.xinWeChat", "com.tinyspeck.slackmacgap"},
                      {"com.tencent.xinWeChat", "com.google.Chrome"}},
        DiscoveryCase{"FirstIdentifierWins", AppLanguage::simplifiedChinese,
                      {"com.alibaba.DingTalkMac", "5ZSL2CJU2T.com.dingtalk.mac"}, {"5ZSL2CJU2T.com.dingtalk.mac"}},
        DiscoveryCase{"EnglishList", AppLanguage::english, {"com.tencent.qq", "com.tinyspeck.slackmacgap"},
                      {"com.tinyspeck.slackmacgap"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two definitions that lead to the same application give one record.
TEST(CommonApplicationDiscoveryLimitTest, OneRecordPerApplication) {
    QTemporaryDir folder;
    fs::path root = folder.path().toStdString();
    writeApplicationBundle(root / "Chat.app", "<key>CFBundleIdentifier</key><string>com.example.chat</string>"
                                              "<key>CFBundleShortVersionString</key><string>1</string>");
    CommonApplicationDiscoveryService service({.locator = std::make_shared<ApplicationFolderLocator>(std::vector{root}),
                                               .metadataReader = std::make_shared<BundleApplicationMetadataReader>(false)});
    // The two identifiers differ only in letter case and both stand for the bundle above. The
    // limit of 5 leaves room for two records, so a single one shows that they were merged.
    std::vector<CommonApplicationDefinition> definitions{{"Chat", {"com.example.chat"}}, {"Chat", {"COM.example.CHAT"}}};
    EXPECT_EQ(service.discoverInstalledApplications(definitions, 5).size(), 1u);
    // A limit of zero gives nothing even though a matching bundle is installed.
    EXPECT_TRUE(service.discoverInstalledApplications(definitions, 0).empty());
}

}  // namespace
}  // namespace velmar::app::testing
