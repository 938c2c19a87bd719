/*
 * Looks up a website's icon, trying the cheapest source first and answering with empty metadata
 * when nothing usable turns up. The lookup settles its address scope once, tries the host's fixed
 * icon paths one after another, and only then loads the page and races the icons it links to. Each
 * candidate goes through loadIcon, which consults the disk cache before the network and stores
 * what it accepts. The coroutines work on copies of the service, whose shared pointers keep the
 * loader and cache alive while loads run.
 */
#include "app/desktop/WebsiteMetadataService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include "app/desktop/LookupArrival.h"
#include "app/desktop/WebsiteIconLinks.h"

namespace velmar::app {
namespace {

// Handed to the scan as its limit, so it applies before repeated links are removed; fewer than
// three loads may start.
constexpr int maximumLinkedIcons = 3;
constexpr auto pageAccept = "text/html,application/xhtml+xml";
constexpr auto iconAccept = "image/*";

QNetworkRequest request(const QUrl& address, const char* accept) {
    QNetworkRequest request(address);
    request.setRawHeader("Accept", accept);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(WebsiteMetadataService::userAgent));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    return request;
}

bool isSuccess(const LoadedWebsiteData& data) {
    // A response without an HTTP status counts as a success; the body check still decides whether
    // it is an icon.
    return !data.httpStatus || (*data.httpStatus >= 200 && *data.httpStatus <= 399);
}

}  // namespace

WebsiteIconCache::WebsiteIconCache(std::filesystem::path folder, Clock now)
    : folder_(std::move(folder)), now_(std::move(now)) {}

std::filesystem::path WebsiteIconCache::path(const QUrl& address) const {
    // The hash turns an address of any length into 64 hexadecimal characters, a valid file name
    // without slashes. The query is part of the key, so two addresses differing only there have
    // separate entries.
    auto key = QCryptographicHash::hash(address.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256);
    return folder_ / key.toHex().toStdString();
}

std::optional<QByteArray> WebsiteIconCache::freshIcon(const QUrl& address) const {
    QFile file(QString::fromStdString(path(address).string()));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    auto stored = QFileInfo(file).lastModified().toUTC();
    // The age is now minus the stamp, and exactly 2,592,000 seconds still counts as fresh. A
    // future stamp gives a negative age and passes, as does a file whose stamp cannot be read.
    if (stored.isValid() && stored.secsTo(now_()) > freshness.count()) return std::nullopt;
    return file.readAll();
}

void WebsiteIconCache::store(const QUrl& address, const QByteArray& icon) const {
    QDir().mkpath(QString::fromStdString(folder_.string()));
    QFile file(QString::fromStdString(path(address).string()));
    // Storing is best effort: a failure here is silent, and loadIcon returns the icon it loaded
    // all the same.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write(icon);
    file.setFileTime(now_(), QFileDevice::FileModificationTime);  // the stamp
}

WebsiteMetadataService::WebsiteMetadataService(std::shared_ptr<WebsiteDataLoading> loader,
                                               std::shared_ptr<const WebsiteIconCache> cache,
                                               qint64 maximumIconByteCount)
    : loader_(std::move(loader)), cache_(std::move(cache)), maximumIconByteCount_(maximumIconByteCount) {}

std::vector<QUrl> WebsiteMetadataService::wellKnownIconAddresses(const QUrl& address) {
    if (!address.isValid() || address.host().isEmpty()) return {};
    std::vector<QUrl> addresses;
    for (auto path : {"/favicon.ico", "/apple-touch-icon.png", "/apple-touch-icon-precomposed.png", "/favicon.png"}) {
        // Scheme, host and port stay as typed; only the path is replaced, so the icons are looked
        // for at the root of the host even when the address names a deeper page.
        QUrl icon = address.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
        icon.setPath(QString::fromLatin1(path));
        if (icon.isValid()) addresses.push_back(icon);
    }
    return addresses;
}

bool WebsiteMetadataService::isValidIcon(const QByteArray& data) const {
    // The size is tested before decoding, so oversized data never reaches the image decoder. A
    // body of exactly the maximum is accepted.
    return !data.isEmpty() && data.size() <= maximumIconByteCount_ && !QImage::fromData(data).isNull();
}

// Reads members again after its suspension, so the service it is called on must outlive it; both
// callers call it on a copy held in their own coroutine.
QCoro::Task<std::optional<QByteArray>> WebsiteMetadataService::loadIcon(QUrl address, WebsiteAddressScope scope) {
    if (cache_)
        if (auto cached = cache_->freshIcon(address); cached && isValidIcon(*cached)) co_return cached;
    auto loader = loader_;  // held while it loads
    auto loading = loader->load(request(address, iconAccept), maximumIconByteCount_, scope);
    auto loaded = co_await std::move(loading);
    if (!loaded || !isSuccess(*loaded) || !isValidIcon(loaded->body)) co_return std::nullopt;
    if (cache_) cache_->store(address, loaded->body);
    co_return loaded->body;
}

// The addresses must not be empty: with no load running, nothing would be delivered and the wait
// at the end would not finish.
QCoro::Task<std::optional<QByteArray>> WebsiteMetadataService::firstLinkedIcon(std::vector<QUrl> addresses,
                                                                               WebsiteAddressScope scope) {
    // The first icon wins; nothing, once every load has ended without one.
    struct Race {
        std::size_t running = 0;
        LookupArrival<std::optional<QByteArray>> first;
    };
    auto race = std::make_shared<Race>();
    // Set to the full count before the first load starts. A load can end at once, as with a cached
    // icon or an early failure, and a count raised one by one could reach 0 while others had yet
    // to start.
    race->running = addresses.size();
    for (const auto& address : addresses) {
        // Each load runs on by itself, holding what it uses.
        [](WebsiteMetadataService service, QUrl address, WebsiteAddressScope scope,
           std::shared_ptr<Race> race) -> QCoro::Task<> {
            auto loading = service.loadIcon(address, scope);
            auto icon = co_await std::move(loading);
            --race->running;
            if (icon) race->first.deliver(std::move(icon));
            else if (race->running == 0) race->first.deliver(std::nullopt);
        }(*this, address, scope, race);
    }
    co_return co_await race->first;
}

QCoro::Task<WebsiteMetadata> WebsiteMetadataService::fetchMetadata(QUrl address) {
    // The service is copied into the coroutine: it outlives whoever asked.
    auto self = *this;
    auto scoping = self.loader_->scopeOf(address);
    const auto scope = co_await std::move(scoping);
    // One at a time, so a site that has the first path costs a single icon request and its page is
    // not loaded.
    for (const auto& icon : wellKnownIconAddresses(address)) {
        auto loading = self.loadIcon(icon, scope);
        if (auto found = co_await std::move(loading))
            co_return WebsiteMetadata{{}, Bytes(found->begin(), found->end())};
    }
    auto pageLoading = self.loader_->load(request(address, pageAccept), pageByteLimit, scope);
    auto page = co_await std::move(pageLoading);
    if (!page || !isSuccess(*page)) co_return WebsiteMetadata{};
    // Relative links belong to the page that was finally served, so after a redirect they resolve
    // against its address, not the typed one.
    auto base = page->finalURL.isValid() && !page->finalURL.isEmpty() ? page->finalURL : address;
    auto links = WebsiteIconLinks::scan(page->body.left(pageByteLimit), base, maximumLinkedIcons);
    // Repeats are dropped in page order, so that the same icon is not loaded twice in one race.
    std::vector<QUrl> unique;
    for (const auto& link : links)
        if (std::ranges::find(unique, link) == unique.end()) unique.push_back(link);
    if (unique.empty()) co_return WebsiteMetadata{};
    auto racing = self.firstLinkedIcon(std::move(unique), scope);
    auto icon = co_await std::move(racing);
    if (!icon) co_return WebsiteMetadata{};
    co_return WebsiteMetadata{{}, Bytes(icon->begin(), icon->end())};
}

}  // namespace velmar::app

