#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

#include "app/desktop/LocalNetworkAddresses.h"
#include "platform/values/Expected.h"

class QNetworkAccessManager;

// What the website lookup loads from the web, and where it may.
namespace velmar::app {

struct LoadedWebsiteData {
    QByteArray body{};
    std::optional<int> httpStatus{};  // none for a response that is not HTTP
    QUrl finalURL{};                   // after redirects
};

enum class WebsiteDataLoadingError { responseTooLarge, failed };

// Where one lookup may reach. A page may point anywhere: the lookup follows it to public
// addresses only, unless the address the user typed is itself on this machine or its local
// network, which then the whole lookup may reach.
struct WebsiteAddressScope {
    bool reachesLocalNetwork = false;
};

class WebsiteDataLoading {
public:
    virtual ~WebsiteDataLoading() = default;
    // The scope of a lookup of the typed address.
    virtual QCoro::Task<WebsiteAddressScope> scopeOf(QUrl typed) = 0;
    // The body, refused as too large when it declares or grows past `limit` bytes; nothing
    // (a failure) from an address outside the scope, however the request got there.
    virtual QCoro::Task<Expected<LoadedWebsiteData, WebsiteDataLoadingError>> load(QNetworkRequest request,
                                                                                    qint64 limit,
                                                                                    WebsiteAddressScope scope) = 0;
};

// Loads over the network. Each host is resolved first and the connection made to an address
// checked against the scope (so a name cannot resolve one way for the check and another for
// the connection); redirects are followed here, each one resolved and checked again. A load
// that has not ended within its time-out is aborted, however slowly its bytes arrive. Every
// request and every wait belongs to this loader, which its users keep while they load.
class NetworkWebsiteDataLoader final : public WebsiteDataLoading {
public:
    struct Options {
        std::chrono::milliseconds timeout{4000};  // the whole load, redirects included
        int maximumRedirects = 10;
        std::function<bool(const QHostAddress&)> isLocalNetwork = isLocalNetworkAddress;
    };

    NetworkWebsiteDataLoader();
    explicit NetworkWebsiteDataLoader(Options options);
    explicit NetworkWebsiteDataLoader(std::chrono::milliseconds timeout);
    ~NetworkWebsiteDataLoader() override;

    QCoro::Task<WebsiteAddressScope> scopeOf(QUrl typed) override;
    QCoro::Task<Expected<LoadedWebsiteData, WebsiteDataLoadingError>> load(QNetworkRequest request, qint64 limit,
                                                                            WebsiteAddressScope scope) override;

private:
    struct Response {
        LoadedWebsiteData data;
        std::optional<QUrl> redirect;
    };
    using Deadline = std::chrono::steady_clock::time_point;

    QCoro::Task<std::vector<QHostAddress>> resolve(QString host, Deadline deadline);
    QCoro::Task<Expected<Response, WebsiteDataLoadingError>> fetch(QNetworkRequest request, qint64 limit,
                                                                   Deadline deadline);

    Options options_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace velmar::app
