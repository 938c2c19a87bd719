// A website's icon from a local site: the well-known paths first, then the page's icon
// links; the byte cap, the time-out, the cache and the link scan.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "app/desktop/WebsiteIconLinks.h"
#include "app/desktop/WebsiteMetadataService.h"
#include "tests/app/websiteclones/LocalSite.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;

template <class T>
T finished(QCoro::Task<T> task) {
    std::optional<T> result;
    [](QCoro::Task<T> task, std::optional<T>& result) -> QCoro::Task<> {
        result.emplace(co_await std::move(task));
    }(std::move(task), result);
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 20000)) std::abort();
    return std::move(*result);
}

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

class WebsiteMetadataTest : public ::testing::Test {
public:
    LocalSite site;
    QTemporaryDir cacheFolder;
    QDateTime now = QDateTime::currentDateTimeUtc();
    std::shared_ptr<WebsiteIconCache> cache = std::make_shared<WebsiteIconCache>(
        cacheFolder.path().toStdString(), [this] { return now; });
    std::shared_ptr<NetworkWebsiteDataLoader> loader = std::make_shared<NetworkWebsiteDataLoader>(1500ms);
    WebsiteMetadataService service{loader, cache};

    std::optional<QByteArray> fetchedIcon() {
        auto metadata = finished(service.fetchMetadata(site.url("/")));
        EXPECT_EQ(metadata.title, "");
        if (!metadata.iconData) return std::nullopt;
        return QByteArray(reinterpret_cast<const char*>(metadata.iconData->data()), qsizetype(metadata.iconData->size()));
    }
    int requestsOf(const QByteArray& path) const {
        return int(std::ranges::count(site.requests(), path, &LocalSite::Request::path));
    }
};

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
    site.page("/", "<link rel=stylesheet href=/style.css><LINK REL='SHORTCUT ICON' HREF='/a.png?x=1&amp;y=2'>"
                   "<link href=\"/a.png?x=1&y=2\" rel=\"icon\"><link rel=icon href='data:image/png;base64,AA'>"
                   "<link rel=apple-touch-icon href=//127.0.0.1:1/b.png><link rel=icon href=/c.png>");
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
    now = now.addDays(31);
    EXPECT_EQ(fetchedIcon(), png(Qt::yellow));
    EXPECT_EQ(requestsOf("/linked.png"), 2);
}

TEST_F(WebsiteMetadataTest, TheLoaderRefusesBodiesPastTheCapAndStopsAtTheTimeOut) {
    auto load = [&](const QByteArray& path, qint64 limit) {
        return finished(loader->load(QNetworkRequest(site.url(QString::fromLatin1(path))), limit));
    };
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
    EXPECT_EQ(load("/stall", 100).error(), WebsiteDataLoadingError::failed);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(load("/missing", 100)->httpStatus, std::optional(404));
}

TEST(WebsiteIconLinksTest, ScansRelAndHrefAsWritten) {
    QUrl base("https://example.com/dir/page?q=1");
    auto links = WebsiteIconLinks::scan("<link data-rel=icon href=one.png><link rel=icon href='  '>"
                                        "<link rel=icon><link rel=\"mask-icon\" href=\"/m.svg\">"
                                        "<link rel=icon href=javascript:alert(1)><link rel=icon href=//cdn.example.org/i.png>",
                                        base);
    std::vector<QUrl> expected{QUrl("https://example.com/dir/one.png"), QUrl("https://example.com/m.svg"),
                               QUrl("https://cdn.example.org/i.png")};
    EXPECT_EQ(links, expected);
}

TEST(WebsiteIconLinksTest, DecodesCharacterReferences) {
    using WebsiteIconLinks::decodedCharacterReferences;
    EXPECT_EQ(decodedCharacterReferences("&#x41;&#X41;&#65;"), "AAA");
    EXPECT_EQ(decodedCharacterReferences("&#xD800;&#1114112;"), "&#xD800;&#1114112;");
    EXPECT_EQ(decodedCharacterReferences("a&AMP;b&quot;&nbsp;&lt;"), "a&b\" <");
}

}  // namespace
}  // namespace velmar::app::testing
