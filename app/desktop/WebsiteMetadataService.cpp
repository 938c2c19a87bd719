#include "app/desktop/WebsiteMetadataService.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include "app/desktop/WebsiteIconLinks.h"

namespace velmar::app {
namespace {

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
    return !data.httpStatus || (*data.httpStatus >= 200 && *data.httpStatus <= 399);
}

// Where the link icons' loads tell their outcome; the first icon wins.
class LinkedIconRace final : public QObject {
    Q_OBJECT
public:
    int running = 0;
    std::optional<QByteArray> winner;
    void finish(std::optional<QByteArray> icon) {
        --running;
        if (icon && !winner) winner = std::move(icon);
        emit ended();
    }
signals:
    void ended();
};

}  // namespace

NetworkWebsiteDataLoader::NetworkWebsiteDataLoader(std::chrono::milliseconds timeout)
    : timeout_(timeout), network_(std::make_unique<QNetworkAccessManager>()) {
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

NetworkWebsiteDataLoader::~NetworkWebsiteDataLoader() = default;

QCoro::Task<Expected<LoadedWebsiteData, WebsiteDataLoadingError>> NetworkWebsiteDataLoader::load(QNetworkRequest request,
                                                                                                 qint64 limit) {
    request.setTransferTimeout(static_cast<int>(timeout_.count()));
    QPointer<QNetworkReply> reply = network_->get(request);
    auto tooLarge = std::make_shared<bool>(false);
    auto body = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, tooLarge, body] {
        auto declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > limit) {
            *tooLarge = true;  // refused before any byte is read
            reply->abort();
            return;
        }
        if (declared.isValid()) body->reserve(static_cast<qsizetype>(std::min(limit, declared.toLongLong())));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, limit, tooLarge, body] {
        *body += reply->read(limit + 1 - body->size());
        if (body->size() > limit) {
            *tooLarge = true;
            reply->abort();
        }
    });
    // A time-out for the whole request, not only for silence.
    QTimer::singleShot(timeout_, reply, [reply] { reply->abort(); });
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    if (!reply) co_return unexpected(WebsiteDataLoadingError::failed);
    reply->deleteLater();
    if (*tooLarge) co_return unexpected(WebsiteDataLoadingError::responseTooLarge);
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
        co_return unexpected(WebsiteDataLoadingError::failed);
    *body += reply->read(limit + 1 - body->size());
    if (body->size() > limit) co_return unexpected(WebsiteDataLoadingError::responseTooLarge);
    LoadedWebsiteData loaded{*body, std::nullopt, reply->url()};
    auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) loaded.httpStatus = status.toInt();
    else if (reply->error() != QNetworkReply::NoError) co_return unexpected(WebsiteDataLoadingError::failed);
    co_return loaded;
}

WebsiteIconCache::WebsiteIconCache(std::filesystem::path folder, Clock now)
    : folder_(std::move(folder)), now_(std::move(now)) {}

std::filesystem::path WebsiteIconCache::path(const QUrl& address) const {
    auto key = QCryptographicHash::hash(address.toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256);
    return folder_ / key.toHex().toStdString();
}

std::optional<QByteArray> WebsiteIconCache::freshIcon(const QUrl& address) const {
    QFile file(QString::fromStdString(path(address).string()));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    auto stored = QFileInfo(file).lastModified().toUTC();
    if (stored.isValid() && stored.secsTo(now_()) > freshness.count()) return std::nullopt;
    return file.readAll();
}

void WebsiteIconCache::store(const QUrl& address, const QByteArray& icon) const {
    QDir().mkpath(QString::fromStdString(folder_.string()));
    QFile file(QString::fromStdString(path(address).string()));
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
        QUrl icon = address.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
        icon.setPath(QString::fromLatin1(path));
        if (icon.isValid()) addresses.push_back(icon);
    }
    return addresses;
}

bool WebsiteMetadataService::isValidIcon(const QByteArray& data) const {
    return !data.isEmpty() && data.size() <= maximumIconByteCount_ && !QImage::fromData(data).isNull();
}

QCoro::Task<std::optional<QByteArray>> WebsiteMetadataService::loadIcon(QUrl address) {
    if (cache_)
        if (auto cached = cache_->freshIcon(address); cached && isValidIcon(*cached)) co_return cached;
    auto loader = loader_;
    auto loading = loader->load(request(address, iconAccept), maximumIconByteCount_);
    auto loaded = co_await std::move(loading);
    if (!loaded || !isSuccess(*loaded) || !isValidIcon(loaded->body)) co_return std::nullopt;
    if (cache_) cache_->store(address, loaded->body);
    co_return loaded->body;
}

QCoro::Task<std::optional<QByteArray>> WebsiteMetadataService::firstLinkedIcon(std::vector<QUrl> addresses) {
    auto race = std::make_shared<LinkedIconRace>();
    race->running = static_cast<int>(addresses.size());
    for (const auto& address : addresses) {
        // Each load runs on by itself; the race hears how it ended.
        [](WebsiteMetadataService service, QUrl address, std::shared_ptr<LinkedIconRace> race) -> QCoro::Task<> {
            auto loading = service.loadIcon(address);
            race->finish(co_await std::move(loading));
        }(*this, address, race);
    }
    while (race->running > 0 && !race->winner) co_await qCoro(race.get(), &LinkedIconRace::ended);
    co_return race->winner;
}

QCoro::Task<WebsiteMetadata> WebsiteMetadataService::fetchMetadata(QUrl address) {
    // The service is copied into the coroutine: it outlives whoever asked.
    auto self = *this;
    for (const auto& icon : wellKnownIconAddresses(address)) {
        auto loading = self.loadIcon(icon);
        if (auto found = co_await std::move(loading))
            co_return WebsiteMetadata{{}, Bytes(found->begin(), found->end())};
    }
    auto pageLoading = self.loader_->load(request(address, pageAccept), pageByteLimit);
    auto page = co_await std::move(pageLoading);
    if (!page || !isSuccess(*page)) co_return WebsiteMetadata{};
    auto base = page->finalURL.isValid() && !page->finalURL.isEmpty() ? page->finalURL : address;
    auto links = WebsiteIconLinks::scan(page->body.left(pageByteLimit), base);
    if (links.size() > maximumLinkedIcons) links.resize(maximumLinkedIcons);
    std::vector<QUrl> unique;
    for (const auto& link : links)
        if (std::ranges::find(unique, link) == unique.end()) unique.push_back(link);
    if (unique.empty()) co_return WebsiteMetadata{};
    auto racing = self.firstLinkedIcon(std::move(unique));
    auto icon = co_await std::move(racing);
    if (!icon) co_return WebsiteMetadata{};
    co_return WebsiteMetadata{{}, Bytes(icon->begin(), icon->end())};
}

}  // namespace velmar::app

#include "WebsiteMetadataService.moc"
