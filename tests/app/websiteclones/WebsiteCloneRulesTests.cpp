// The rules a website clone's pages are requested and saved by, without the engine.
#include <gtest/gtest.h>

#include "app/websiteclones/WebsiteCloneContentMode.h"
#include "app/websiteclones/WebsiteCloneDownloads.h"

namespace velmar::app::testing {
namespace {

// These tests check plain functions by value: the user agent and content size a device preset
// gives, how a link is classed, and the name a download is saved under. Both agent tests feed in
// the constant below, and the phone test spells out its Chrome version again, so the two must
// change together. Nothing else is shared, and the tests may run in any order.
constexpr auto engineAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QtWebEngine/6.4.2 Chrome/102.0.5005.177 "
    "Safari/537.36";

TEST(ContentModeTest, PhonesAskForMobilePagesWithTheEnginesVersion) {
    using Preset = WebsiteCloneDevicePreset;
    for (auto preset : {Preset::phoneSmall, Preset::phoneStandard, Preset::phoneLarge}) {
        auto agent = websiteCloneUserAgent(engineAgent, preset, "https://example.com/");
        EXPECT_TRUE(agent.contains("Mobile")) << agent.toStdString();
        EXPECT_TRUE(agent.contains("Chrome/102.0.5005.177")) << agent.toStdString();
    }
    // Pads and the adaptive preset must get the engine's agent back unchanged, not merely without
    // "Mobile".
    for (auto preset : {Preset::adaptive, Preset::padPortrait, Preset::padLandscape})
        EXPECT_EQ(websiteCloneUserAgent(engineAgent, preset, "https://example.com/"), engineAgent);
    EXPECT_EQ(devicePresetContentSize(Preset::phoneStandard), QSize(390, 844));
    EXPECT_EQ(devicePresetContentSize(Preset::adaptive), std::nullopt);
}

TEST(ContentModeTest, OnlyTheMessagingClientsOwnHostGetsItsBrowserVersion) {
    auto suffix = QStringLiteral(" Version/17.0 Safari/605.1.15");
    // Letter case in the host makes no difference, but a subdomain or the parent domain gets no
    // suffix.
    EXPECT_TRUE(websiteCloneUserAgent(engineAgent, {}, "https://WEB.WhatsApp.com/").endsWith(suffix));
    EXPECT_FALSE(websiteCloneUserAgent(engineAgent, {}, "https://x.web.whatsapp.com/").endsWith(suffix));
    EXPECT_FALSE(websiteCloneUserAgent(engineAgent, {}, "https://whatsapp.com/").endsWith(suffix));
}

TEST(LinkRuleTest, WebStaysMailAndPhoneAskTheRestIsRefused) {
    // The result has three answers: false keeps the link in the clone, true hands it outside, and
    // nullopt refuses it.
    EXPECT_EQ(isExternalLink(QUrl("HTTPS://example.com")), false);
    EXPECT_EQ(isExternalLink(QUrl("http://example.com")), false);
    EXPECT_EQ(isExternalLink(QUrl("mailto:a@example.com")), true);
    EXPECT_EQ(isExternalLink(QUrl("tel:+123")), true);
    for (auto refused : {"file:///etc/passwd", "data:text/html,x", "javascript:alert(1)", "myapp://open", "about:blank", ""})
        EXPECT_EQ(isExternalLink(QUrl(refused)), std::nullopt) << refused;
}

TEST(DownloadNameTest, SuggestedNamesBecomePlainFileNames) {
    // Both kinds of slash separate folders, and only the last part is kept. A name with nothing
    // left, such as "..", becomes "download".
    std::vector<std::pair<QString, QString>> cases{
        {"report.pdf", "report.pdf"},     {"../../etc/passwd", "passwd"}, {"a\\b\\c.txt", "c.txt"},
        {".bashrc", "bashrc"},            {"", "download"},              {"..", "download"},
        {QString("a\nb\x01.txt"), "ab.txt"}, {"  spaced.txt ", "spaced.txt"}};
    for (const auto& [suggested, safe] : cases)
        EXPECT_EQ(WebsiteCloneDownloads::safeFileName(suggested), safe) << suggested.toStdString();
}

}  // namespace
}  // namespace velmar::app::testing
