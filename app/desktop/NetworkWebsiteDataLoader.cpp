/*
 * Loads web data over HTTP while keeping requests from the local network unless their scope allows
 * it. load goes hop by hop: it resolves the host, picks a permitted address, has fetch request
 * exactly that address, and on a redirect starts over with the new target. The scope it takes is
 * of the kind scopeOf works out for a typed address. One deadline spans the hops of a load, and
 * the callbacks of lookup, timer and reply hand their results to the waiting coroutine through
 * LookupArrival.
 */
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <algorithm>

#include "app/desktop/LookupArrival.h"
#include "app/desktop/WebsiteDataLoading.h"

namespace velmar::app {

namespace {

using Clock = std::chrono::steady_clock;

// A passed deadline gives 0 rather than a negative time, which makes fetch fail at once and the
// timer in resolve fire without delay.
std::chrono::milliseconds timeLeft(Clock::time_point deadline) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(0));
}

// load asks this for each hop, so a redirect to another scheme, such as "ftp", or to a URL without
// a host ends it.
bool isWebAddress(const QUrl& url) {
    auto scheme = url.scheme().toLower();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

// The request to the checked address, for the host the address was resolved from: the Host
// field and the certificate's name stay the host's. One request per connection of HTTP/1.1,
// whose Host field the server reads, not HTTP/2's authority, which would name the address.
QNetworkRequest pinned(QNetworkRequest request, const QUrl& logical, const QHostAddress& address) {
    QUrl url = logical;
    url.setHost(address.toString());
    request.setUrl(url);
    QByteArray host = logical.host(QUrl::FullyEncoded).toUtf8();
    // host() gives an IPv6 literal without its brackets, which the Host field needs. An explicit
    // port is added too: example.org with port 8443 becomes "example.org:8443".
    if (QHostAddress(logical.host()).protocol() == QAbstractSocket::IPv6Protocol) host = "[" + host + "]";
    if (logical.port() != -1) host += ":" + QByteArray::number(logical.port());
    request.setRawHeader("Host", host);
    if (logical.scheme().toLower() == u"https") request.setPeerVerifyName(logical.host());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt must not follow redirects itself, or the new host would be contacted without load's check
    // of its address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

// The body read so far, and whether it went past the limit.
struct Reading {
    QByteArray body;
    bool tooLarge = false;
};

}  // namespace

NetworkWebsiteDataLoader::NetworkWebsiteDataLoader() : NetworkWebsiteDataLoader(Options{}) {}

NetworkWebsiteDataLoader::NetworkWebsiteDataLoader(std::chrono::milliseconds timeout)
    : NetworkWebsiteDataLoader(Options{timeout}) {}

NetworkWebsiteDataLoader::NetworkWebsiteDataLoader(Options options)
    : options_(std::move(options)), network_(std::make_unique<QNetworkAccessManager>()) {}

NetworkWebsiteDataLoader::~NetworkWebsiteDataLoader() = default;

// Gives an address literal back as it is, without a lookup. A failed lookup and a passed deadline
// both give an empty list, in which load finds no permitted address and fails.
QCoro::Task<std::vector<QHostAddress>> NetworkWebsiteDataLoader::resolve(QString host, Deadline deadline) {
    if (QHostAddress literal; literal.setAddress(host)) co_return std::vector{literal};
    LookupArrival<std::vector<QHostAddress>> arrival;
    const int lookup = QHostInfo::lookupHost(host, network_.get(), [arrival](const QHostInfo& info) {
        std::vector<QHostAddress> addresses;
        if (info.error() == QHostInfo::NoError) addresses.assign(info.addresses().begin(), info.addresses().end());
        arrival.deliver(std::move(addresses));
    });
    // Whichever of lookup and timer comes first decides, as a second delivery is ignored. The
    // empty delivery is needed because an aborted lookup no longer calls back, and the coroutine
    // would wait on.
    QTimer::singleShot(timeLeft(deadline), network_.get(), [arrival, lookup] {
        QHostInfo::abortHostLookup(lookup);
        arrival.deliver({});
    });
    co_return co_await arrival;
}

QCoro::Task<Expected<NetworkWebsiteDataLoader::Response, WebsiteDataLoadingError>> NetworkWebsiteDataLoader::fetch(
    QNetworkRequest request, qint64 limit, Deadline deadline) {
    using Outcome = Expected<Response, WebsiteDataLoadingError>;
    const auto left = timeLeft(deadline);
    // Zero must not reach setTransferTimeout, where it switches the time-out off.
    if (left.count() == 0) co_return unexpected(WebsiteDataLoadingError::failed);
    request.setTransferTimeout(static_cast<int>(left.count()));
    QNetworkReply* reply = network_->get(request);
    auto reading = std::make_shared<Reading>();
    LookupArrival<Outcome> arrival;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, reading] {
        auto declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > limit) {
            // The flag is set before abort(), which can emit finished before it returns: that
            // handler tells a body too large from a failed connection by this flag.
            reading->tooLarge = true;  // refused before any byte is read
            reply->abort();
            return;
        }
        if (declared.isValid()) reading->body.reserve(static_cast<qsizetype>(std::min(limit, declared.toLongLong())));
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, limit, reading] {
        if (reading->tooLarge) return;
        // Asks for one byte more than the limit allows, which tells a body that fits exactly from
        // one that is too long: with a limit of 1000, a body of 1000 bytes passes and the 1001st
        // byte stops the load.
        reading->body += reply->read(limit + 1 - reading->body.size());
        if (reading->body.size() > limit) {
            reading->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, limit, reading, arrival] {
        reply->deleteLater();
        if (reading->tooLarge) return arrival.deliver(unexpected(WebsiteDataLoadingError::responseTooLarge));
        // Error codes below ContentAccessDenied concern the connection or the proxy. Those from
        // there on include HTTP answers such as 404, which count as a response with their status
        // and body.
        if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
            return arrival.deliver(unexpected(WebsiteDataLoadingError::failed));
        reading->body += reply->read(limit + 1 - reading->body.size());
        if (reading->body.size() > limit) return arrival.deliver(unexpected(WebsiteDataLoadingError::responseTooLarge));
        auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() && reply->error() != QNetworkReply::NoError)
            return arrival.deliver(unexpected(WebsiteDataLoadingError::failed));
        Response response{{reading->body, std::nullopt, {}}, std::nullopt};
        if (status.isValid()) response.data.httpStatus = status.toInt();
        // A redirect status without a Location field stays an ordinary response.
        if (response.data.httpStatus && isRedirect(*response.data.httpStatus) && reply->hasRawHeader("Location"))
            response.redirect = QUrl::fromEncoded(reply->rawHeader("Location"));
        arrival.deliver(std::move(response));
    });
    // A time-out for the whole load, not only for silence.
    QTimer::singleShot(left, reply, [reply] { reply->abort(); });
    co_return co_await arrival;
}

// One local address among those found is enough for the scope to reach the local network; a host
// that does not resolve gives no such permission. The lookup has a time-out of its own, apart from
// load's.
QCoro::Task<WebsiteAddressScope> NetworkWebsiteDataLoader::scopeOf(QUrl typed) {
    if (!isWebAddress(typed)) co_return WebsiteAddressScope{};
    auto resolving = resolve(typed.host(), Clock::now() + options_.timeout);
    auto addresses = co_await std::move(resolving);
    co_return WebsiteAddressScope{std::ranges::any_of(addresses, options_.isLocalNetwork)};
}

QCoro::Task<Expected<LoadedWebsiteData, WebsiteDataLoadingError>> NetworkWebsiteDataLoader::load(
    QNetworkRequest request, qint64 limit, WebsiteAddressScope scope) {
    const Deadline deadline = Clock::now() + options_.timeout;
    QUrl logical = request.url();
    for (int redirects = 0;; ++redirects) {
        if (!isWebAddress(logical)) co_return unexpected(WebsiteDataLoadingError::failed);
        auto resolving = resolve(logical.host(), deadline);
        auto addresses = co_await std::move(resolving);
        // Takes the first permitted address: without local access, a host that resolves to a
        // private address and then a public one is reached at the public one.
        auto permitted = std::ranges::find_if(addresses, [&](const QHostAddress& address) {
            return scope.reachesLocalNetwork || !options_.isLocalNetwork(address);
        });
        if (permitted == addresses.end()) co_return unexpected(WebsiteDataLoadingError::failed);
        // The checked address itself goes into the request, so no second lookup can lead
        // elsewhere.
        auto fetching = fetch(pinned(request, logical, *permitted), limit, deadline);
        auto fetched = co_await std::move(fetching);
        if (!fetched) co_return unexpected(fetched.error());
        if (!fetched->redirect) {
            // The URL with the host's name, not the pinned one with the address.
            fetched->data.finalURL = logical;
            co_return std::move(fetched->data);
        }
        auto next = logical.resolved(*fetched->redirect);
        // Never from a secure address to a plain one.
        bool downgrade = logical.scheme().toLower() == u"https" && next.scheme().toLower() != u"https";
        // With maximumRedirects at 3, the redirects met at counts 0, 1 and 2 are followed, and a
        // fourth one fails the load after four requests.
        if (redirects >= options_.maximumRedirects || downgrade) co_return unexpected(WebsiteDataLoadingError::failed);
        logical = next;
    }
}

}  // namespace velmar::app
