// A website's icon from a local site: the well-known paths first, then the page's icon
// links; the byte cap, the time-out, the cache and the link scan.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <string_view>

#include "app/desktop/LocalNetworkAddresses.h"
#include "app/desktop/WebsiteIconLinks.h"
#include "app/desktop/WebsiteMetadataService.h"
#include "tests/app/websiteclones/LocalSite.h"
#include "tests/app/model/TaskWaiting.h"
#include "tests/support/ProcessorTime.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;

// The buffer writes into the byte array and must be open for writing before the image is saved to
// it.
QByteArray pngBytes(int side) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

// The colour tells the icons of one test apart: a test makes the same picture again and compares
// the bytes to learn which address the icon came from.
QByteArray png(QColor colour) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

LocalSite::Response icon(QByteArray bytes) { return {200, "image/png", std::move(bytes), {}}; }

// The order of the members matters: the cache needs its folder and the clock's value, and the
// service needs the loader and the cache, so each is declared after what it uses.
class WebsiteMetadataTest : public ::testing::Test {
public:
    LocalSite site;
    QTemporaryDir cacheFolder;
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The clock reads the member at each call, so a test ages the cached icons by moving that
    // member forward, without waiting.
    std::shared_ptr<WebsiteIconCache> cache = std::make_shared<WebsiteIconCache>(
        cacheFolder.path().toStdString(), [this] { return now; });
    std::shared_ptr<NetworkWebsiteDataLoader> loader = std::make_shared<NetworkWebsiteDataLoader>(1500ms);
    WebsiteMetadataService service{loader, cache};

    // Runs one whole lookup of the site's front page and gives the icon's bytes, or none when no
    // icon was found.
    std::optional<QByteArray> fetchedIcon() {
        auto metadata = awaitWithin(service.fetchMetadata(site.url("/")));
        EXPECT_EQ(metadata.title, "");
        if (!metadata.iconData) return std::nullopt;
        return QByteArray(reinterpret_cast<const char*>(metadata.iconData->data()), qsizetype(metadata.iconData->size()));
    }
    // Counts by path without the query, so /a.png?x=1 is counted under /a.png.
    int requestsOf(const QByteArray& path) const {
        return int(std::ranges::count(site.requests(), path, &LocalSite::Request::path));
    }
};

// Two well-known paths have an icon and the page links a third; the red one from
// /apple-touch-icon.png has to win. The site has no route for /favicon.ico, yet one request for it
// is expected, while the page itself is not asked for.
TEST_F(WebsiteMetadataTest, AWellKnownIconIsTakenWithoutThePage) {
    site.route("/apple-touch-icon.png", icon(png(Qt::red)));
    site.route("/favicon.png", icon(png(Qt::blue)));
    site.page("/", "<link rel=icon href=/linked.png>");
    EXPECT_EQ(fetchedIcon(), png(Qt::red));
    EXPECT_EQ(requestsOf("/favicon.ico"), 1);
    EXPECT_EQ(requestsOf("/"), 0);
    const auto* request = site.lastRequest("/apple-touch-icon.png");
    EXPECT_EQ(request->headers.value("accept"), "image/*");
    EXPECT_EQ(request->headers.value("user-agent"), WebsiteMetadataService::userAgent);
}

TEST_F(WebsiteMetadataTest, ThePagesIconLinksAreTriedAtMostThreeAndOnceEach) {
    // The first two icon links name one address, once with an escaped ampersand and once with a
    // bare one. A single request for /a.png therefore shows both that the reference was decoded
    // and that the repeated address was dropped.
    site.page("/", "<link rel=stylesheet href=/style.css><LINK REL='SHORTCUT ICON' HREF='/a.png?x=1&amp;y=2'>"
                   "<link href=\"/a.png?x=1&y=2\" rel=\"icon\"><link rel=icon href='data:image/png;base64,AA'>"
                   "<link rel=apple-touch-icon href=//127.0.0.1:1/b.png><link rel=icon href=/c.png>");
    // A failing answer, so the lookup has a reason to go on to the links after it.
    site.route("/a.png", {404, "text/plain", "no", {}});
    site.route("/c.png", icon(png(Qt::green)));
    EXPECT_EQ(fetchedIcon(), std::nullopt);  // /c.png is the fifth link: never asked
    EXPECT_EQ(requestsOf("/a.png"), 1);
    EXPECT_EQ(requestsOf("/c.png"), 0);
    EXPECT_EQ(requestsOf("/style.css"), 0);
    EXPECT_EQ(site.lastRequest("/")->headers.value("accept"), "text/html,application/xhtml+xml");
}

TEST_F(WebsiteMetadataTest, ALinkedIconIsFoundAndCachedForThirtyDays) {
    site.page("/", "<link rel=icon href=/linked.png>");
    site.route("/linked.png", icon(png(Qt::yellow)));
    EXPECT_EQ(fetchedIcon(), png(Qt::yellow));
    EXPECT_EQ(fetchedIcon(), png(Qt::yellow));
    EXPECT_EQ(requestsOf("/linked.png"), 1);  // the second came from the cache
    // One day past the thirty that an icon is kept, so the next lookup has to ask the site again.
    now = now.addDays(31);
    EXPECT_EQ(fetchedIcon(), png(Qt::yellow));
    EXPECT_EQ(requestsOf("/linked.png"), 2);
}

TEST_F(WebsiteMetadataTest, TheLoaderRefusesBodiesPastTheCapAndStopsAtTheTimeOut) {
    // The limit is a number of bytes. The time allowed is the loader's own 1500 ms, set in the
    // fixture.
    auto load = [&](const QByteArray& path, qint64 limit) {
        return awaitWithin(loader->load(QNetworkRequest(site.url(QString::fromLatin1(path))), limit, {true}));
    };
    // The sizes lie on either side of the limit: 524,288 bytes are accepted whole, and one byte
    // more is refused.
    site.route("/declared", {200, "text/plain", QByteArray(524'289, 'x'), {}});
    site.route("/exact", {200, "text/plain", QByteArray(524'288, 'x'), {}, false});
    site.route("/over", {200, "text/plain", QByteArray(524'289, 'x'), {}, false});
    site.route("/stall", {200, "text/plain", {}, {}, true, true});
    EXPECT_EQ(load("/declared", 524'288).error(), WebsiteDataLoadingError::responseTooLarge);
    auto exact = load("/exact", 524'288);
    ASSERT_TRUE(exact.hasValue());
    EXPECT_EQ(exact->body.size(), 524'288);
    EXPECT_EQ(load("/over", 524'288).error(), WebsiteDataLoadingError::responseTooLarge);
    QElapsedTimer clock;
    clock.start();
    // The 100 here is the byte limit again; what ends this load is the loader's time-out. The
    // check below leaves it 5 seconds, enough for a slow machine but still proof that it ended.
    EXPECT_EQ(load("/stall", 100).error(), WebsiteDataLoadingError::failed);
    EXPECT_LT(clock.elapsed(), 5000);
    // An HTTP error status is not a loading error: the load succeeds and carries the 404 for the
    // caller to judge.
    EXPECT_EQ(load("/missing", 100)->httpStatus, std::optional(404));
}

// A PNG whose header announces a picture far larger than any icon, with hardly any data.
QByteArray announcedGiantPng() {
    // Starts from a valid small picture and changes only its header, so the announced size is what
    // is wrong with it.
    QByteArray png = pngBytes(8);
    // The checksum PNG uses for its chunks, worked out bit by bit. Subtracting the lowest bit from
    // zero gives a mask of all ones or all zeros, so the constant is mixed in only when that bit
    // is set.
    auto crc32 = [](const QByteArray& bytes) {
        quint32 crc = 0xFFFFFFFF;
        for (char byte : bytes) {
            crc ^= quint8(byte);
            for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
        }
        return ~crc;
    };
    // The IHDR chunk follows the 8-byte signature: length, type, width, height, ...
    auto put32 = [&](qsizetype at, quint32 value) {
        // Highest byte first, as PNG stores its numbers: 30000 is 0x7530 and becomes 00 00 75 30.
        for (int i = 0; i < 4; ++i) png[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
    };
    // The signature takes 8 bytes, the chunk's length 4 and its type 4, so the width is at 16 and
    // the height at 20.
    put32(16, 30000);
    put32(20, 30000);
    // The checksum covers the type and the 13 bytes of data, 17 bytes from offset 12, and is
    // stored right after them at 29. It has to be computed after the sizes are written, or a
    // decoder could reject the header before it looks at the size.
    put32(29, crc32(png.mid(12, 17)));
    return png;
}

// A site that fights the lookup: its icon redirects without end, another drips a byte every
// 0.3 s, a third redirects to a service on the user's machine, and its page links to that
// service and to pictures far too large. Looked up again and again while earlier lookups
// still run, as when the user types its address.
TEST(HostileWebsiteLookupTest, NeitherCrashesNorReachesTheUsersOwnMachine) {
    LocalSite service(QHostAddress(QStringLiteral("127.0.0.2")));  // the user's own service
    // Answers whatever it is asked, so a lookup that got this far would succeed and leave a
    // request to be found at the end.
    service.handler = [](const LocalSite::Request&) {
        return std::optional(LocalSite::Response{200, "text/plain", "secret", {}});
    };
    LocalSite hostile;
    int hops = 0;
    // Each redirect leads to an address not used before, so noticing a repeated address would not
    // end the chain. Other paths give none here and are left to the routes below.
    hostile.handler = [&](const LocalSite::Request& request) -> std::optional<LocalSite::Response> {
        if (request.path != "/favicon.ico") return std::nullopt;
        return LocalSite::Response{302, "text/plain", {}, {{"Location", "/favicon.ico?hop=" + QByteArray::number(++hops)}}};
    };
    hostile.route("/apple-touch-icon.png", {200, "image/png", pngBytes(8), {}, true, false, 300});
    hostile.route("/apple-touch-icon-precomposed.png", {302, "text/plain", {}, {{"Location", service.url("/secret").toEncoded()}}});
    hostile.route("/favicon.png", {200, "image/png", QByteArray(3'000'000, 'P'), {}, false});
    hostile.route("/giant.png", icon(announcedGiantPng()));
    const QByteArray port = QByteArray::number(service.url("/").port());
    hostile.page("/", "<link rel=icon href=http://127.0.0.2:" + port + "/secret>"
                      "<link rel=icon href=/missing.png><link rel=icon href=/giant.png>");

    QTemporaryDir cacheFolder;
    NetworkWebsiteDataLoader::Options options;
    options.timeout = 1500ms;
    // The hostile site stands for one on the web.
    options.isLocalNetwork = [](const QHostAddress& address) {
        return address != QHostAddress(QStringLiteral("127.0.0.1")) && isLocalNetworkAddress(address);
    };
    WebsiteMetadataService lookup(std::make_shared<NetworkWebsiteDataLoader>(options),
                                  std::make_shared<WebsiteIconCache>(cacheFolder.path().toStdString()));
    constexpr int runs = 50, atOnce = 10;
    int ended = 0;
    for (int wave = 0; wave < runs / atOnce; ++wave) {
        for (int run = 0; run < atOnce; ++run) {
            // The lookup and the address are parameters, not captures: a coroutine keeps its
            // parameters, while the lambda itself is gone after this statement. The counter is a
            // reference, which the wait below keeps valid until the wave has ended.
            [](WebsiteMetadataService lookup, QUrl address, int& ended) -> QCoro::Task<> {
                auto fetching = lookup.fetchMetadata(address);
                auto metadata = co_await std::move(fetching);
                EXPECT_EQ(metadata.iconData, std::nullopt);
                ++ended;
            }(lookup, hostile.url("/"), ended);
            // Lets the event loop run briefly between starts. Ten starts take about 200 ms, less
            // than one pause of the dripping icon, so the lookups overlap.
            QTest::qWait(20);
        }
        // The counter is not reset between waves: the first ends at 10 and the fifth at 50.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended == (wave + 1) * atOnce; }, 20000));
    }
    EXPECT_TRUE(service.requests().empty());
    // Shows that the lookups did follow the redirecting icon, so the empty list above does not
    // come from a site that was never asked.
    EXPECT_GT(hops, 0);
}

TEST(LocalNetworkAddressTest, CoversThisMachineAndItsNetworks) {
    for (const char* local : {"127.0.0.1", "127.8.9.10", "0.0.0.0", "10.1.2.3", "172.16.0.1", "172.31.255.255",
                              "192.168.1.1", "169.254.169.254", "100.64.0.1", "::1", "::", "fe80::1", "fec0::1",
                              "fd00::1", "fc00::1", "::ffff:127.0.0.1", "::ffff:10.0.0.1"})
        EXPECT_TRUE(isLocalNetworkAddress(QHostAddress(QString::fromLatin1(local)))) << local;
    for (const char* remote : {"8.8.8.8", "172.32.0.1", "172.15.255.255", "100.128.0.1", "192.169.0.1", "1.1.1.1",
                               "2606:4700::1111", "::ffff:8.8.8.8"})
        EXPECT_FALSE(isLocalNetworkAddress(QHostAddress(QString::fromLatin1(remote)))) << remote;
}

TEST(WebsiteIconLinksTest, ScansRelAndHrefAsWritten) {
    QUrl base("https://example.com/dir/page?q=1");
    auto links = WebsiteIconLinks::scan("<link data-rel=icon href=one.png><link rel=icon href='  '>"
                                        "<link rel=icon><link rel=\"mask-icon\" href=\"/m.svg\">"
                                        "<link rel=icon href=javascript:alert(1)><link rel=icon href=//cdn.example.org/i.png>",
                                        base);
    // Three links remain of six. The blank href, the missing href and the javascript address are
    // dropped, while data-rel and mask-icon both count as naming an icon. The relative one.png
    // resolves against /dir/, and the address without a scheme takes the page's https.
    std::vector<QUrl> expected{QUrl("https://example.com/dir/one.png"), QUrl("https://example.com/m.svg"),
                               QUrl("https://cdn.example.org/i.png")};
    EXPECT_EQ(links, expected);
}

// A hostile page fills its 512 KiB with link tags; reading them once took the main thread
// 8 to 19 s, tens of thousands of times what reading a page of the same size without tags
// takes. Now it takes at most a few hundred times that, both measured in the same run. The
// scan gives the first links asked for, in order.
TEST(WebsiteIconLinksTest, APageFullOfLinkTagsIsReadPromptly) {
    const QUrl base("https://example.com/");
    for (const char* tag : {"<link rel=icon href=a.png>", "<link rel=stylesheet href=a.css>",
                            "<link rel=icon href='javascript:x'>", "<link"}) {
        QByteArray page;
        while (page.size() + qsizetype(std::strlen(tag)) <= WebsiteMetadataService::pageByteLimit) page += tag;
        // The same number of bytes with no tag to find, which gives the cost of merely reading a
        // page of this size.
        QByteArray withoutTags = page;
        withoutTags.replace('<', ' ');
        std::vector<QUrl> links;
        // Processor time of this thread rather than time on the clock, so other work on the
        // machine disturbs the comparison less.
        const auto hostile =
            velmar::testing::threadProcessorTime([&] { links = WebsiteIconLinks::scan(page, base, 3); });
        const auto plain = velmar::testing::threadProcessorTime([&] { WebsiteIconLinks::scan(withoutTags, base, 3); });
        EXPECT_LT(hostile, 1000 * plain) << tag;
        // The first tag yields three links, the number asked for, though they all name one
        // address: the scan does not drop repeats. The stylesheet, the javascript address and the
        // unfinished tag yield none.
        EXPECT_EQ(links.size(), std::string_view(tag).starts_with("<link rel=icon href=a") ? 3u : 0u) << tag;
    }
    // The link with another rel in between does not use up the limit of two, and /3 is past it.
    auto first = WebsiteIconLinks::scan("<link rel=icon href=/1><link rel=x href=/n><link rel=icon href=/2>"
                                        "<link rel=icon href=/3>", base, 2);
    EXPECT_EQ(first, (std::vector<QUrl>{QUrl("https://example.com/1"), QUrl("https://example.com/2")}));
}

TEST(WebsiteIconLinksTest, DecodesCharacterReferences) {
    using WebsiteIconLinks::decodedCharacterReferences;
    // Hexadecimal 41 and decimal 65 are both the letter A, and the x may be written in either
    // case.
    EXPECT_EQ(decodedCharacterReferences("&#x41;&#X41;&#65;"), "AAA");
    // A surrogate, and 1114112, which is one past the last Unicode code point 0x10FFFF, name no
    // character, so both stay as written.
    EXPECT_EQ(decodedCharacterReferences("&#xD800;&#1114112;"), "&#xD800;&#1114112;");
    EXPECT_EQ(decodedCharacterReferences("a&AMP;b&quot;&nbsp;&lt;"), "a&b\" <");
}

}  // namespace
}  // namespace velmar::app::testing
