#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/desktop/WebsiteDataLoading.h"
#include "app/store/WebsiteCloneServices.h"

// A website's icon found on the web: the well-known icon paths of its host first, then the
// icon links of its start page; every request bounded in bytes and in time and kept to the
// lookup's scope (WebsiteDataLoading.h), icons kept in a cache of their own for 30 days.
namespace velmar::app {

// Icons by address in a folder, each stamped with when it was stored.
class WebsiteIconCache {
public:
    static constexpr std::chrono::seconds freshness{2'592'000};  // 30 days
    using Clock = std::function<QDateTime()>;

    explicit WebsiteIconCache(std::filesystem::path folder, Clock now = [] { return QDateTime::currentDateTimeUtc(); });
    // A stored icon no older than the freshness; a stamp in the future counts as fresh.
    std::optional<QByteArray> freshIcon(const QUrl& address) const;
    void store(const QUrl& address, const QByteArray& icon) const;
    std::filesystem::path path(const QUrl& address) const;

private:
    std::filesystem::path folder_;
    Clock now_;
};

class WebsiteMetadataService final : public WebsiteMetadataFetching {
public:
    static constexpr qint64 pageByteLimit = 524'288;
    static constexpr const char* userAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X) AppleWebKit/605.1.15 Velmar/1.0";

    WebsiteMetadataService(std::shared_ptr<WebsiteDataLoading> loader, std::shared_ptr<const WebsiteIconCache> cache,
                           qint64 maximumIconByteCount = 524'288);

    // Never a title; the icon as served, or none.
    QCoro::Task<WebsiteMetadata> fetchMetadata(QUrl address) override;

    static std::vector<QUrl> wellKnownIconAddresses(const QUrl& address);

private:
    QCoro::Task<std::optional<QByteArray>> loadIcon(QUrl address, WebsiteAddressScope scope);
    QCoro::Task<std::optional<QByteArray>> firstLinkedIcon(std::vector<QUrl> addresses, WebsiteAddressScope scope);
    bool isValidIcon(const QByteArray& data) const;

    std::shared_ptr<WebsiteDataLoading> loader_;
    std::shared_ptr<const WebsiteIconCache> cache_;
    qint64 maximumIconByteCount_;
};

}  // namespace velmar::app
