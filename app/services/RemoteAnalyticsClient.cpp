/*
 * Queues analytics events as JSON signals and posts them in batches, one request at a time.
 * track() fills queue_ and starts postTimer_; post() moves signals from the front of the queue
 * into batch_ and sends them; finishPost() drops the batch or puts it back, then starts the timer
 * again if signals wait. While reply_ is set, no other post starts. Signals still unsent when the
 * client is destroyed are lost.
 */
#include "app/services/RemoteAnalyticsClient.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>
#include <algorithm>

namespace velmar::app {
namespace {

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

QJsonObject signalJson(const AnalyticsEvent& event, DistributionChannel channel) {
    QJsonObject parameters;
    for (const auto& [key, value] : analyticsEventParameters(event))
        parameters.insert(QString::fromStdString(key), QString::fromStdString(value));
    // Every signal says which build sent it.
    parameters.insert(QStringLiteral("Velmar.distributionChannel"), QString::fromUtf8(rawValue(channel)));
    return QJsonObject{
        {QStringLiteral("name"), QString::fromUtf8(analyticsEventName(event))},
        {QStringLiteral("parameters"), parameters},
    };
}

// A rejected request will be rejected again; only these are worth another try.
bool isWorthRetrying(QNetworkReply& reply) {
    int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) return true;  // no answer: the network or the server is away
    return status == 408 || status == 429 || status >= 500;
}

}  // namespace

bool RemoteAnalyticsClient::acceptsEndpoint(const QUrl& endpoint) {
    // User info is refused, so an endpoint cannot carry a name or password.
    if (!endpoint.isValid() || endpoint.host().isEmpty() || !endpoint.userInfo().isEmpty()) return false;
    auto scheme = endpoint.scheme().toLower();
    return scheme == QLatin1String("https") || (scheme == QLatin1String("http") && isLoopbackHost(endpoint.host()));
}

std::shared_ptr<RemoteAnalyticsClient> RemoteAnalyticsClient::configure(Configuration configuration) {
    return std::shared_ptr<RemoteAnalyticsClient>(new RemoteAnalyticsClient(std::move(configuration)));
}

RemoteAnalyticsClient::RemoteAnalyticsClient(Configuration configuration)
    : configuration_(std::move(configuration)), network_(std::make_unique<QNetworkAccessManager>()) {
    // With a limit of 0, track() would pop from an empty queue.
    configuration_.queueLimit = std::max<std::size_t>(configuration_.queueLimit, 1);
    // With a limit of 0, post() would send empty batches and never drain the queue.
    configuration_.batchLimit = std::max<std::size_t>(configuration_.batchLimit, 1);
    postTimer_.setSingleShot(true);
    connect(&postTimer_, &QTimer::timeout, this, &RemoteAnalyticsClient::post);
}

RemoteAnalyticsClient::~RemoteAnalyticsClient() {
    if (reply_) {
        // abort() emits finished(), which would run finishPost() on an object being destroyed.
        reply_->disconnect(this);
        reply_->abort();
    }
}

void RemoteAnalyticsClient::track(const AnalyticsEvent& event) {
    // A full queue gives up its oldest signal. Signals in batch_ are not counted.
    if (queue_.size() >= configuration_.queueLimit) queue_.pop_front();
    queue_.push_back(signalJson(event, configuration_.channel));
    // Signals sent together in one turn of the event loop go in one post.
    if (!reply_ && !postTimer_.isActive()) schedulePost(0);
}

void RemoteAnalyticsClient::schedulePost(int delayMs) { postTimer_.start(delayMs); }

void RemoteAnalyticsClient::post() {
    if (reply_ || queue_.empty()) return;
    auto count = std::min(queue_.size(), configuration_.batchLimit);
    batch_.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(count));

    QJsonArray batchArray;
    for (const auto& entry : batch_) batchArray.append(entry);
    QJsonObject body{
        {QStringLiteral("appID"), configuration_.applicationID},
        {QStringLiteral("testMode"), configuration_.testMode},
        {QStringLiteral("signals"), batchArray},
    };

    QNetworkRequest request(configuration_.endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // A redirect could carry the signals to another host: none is followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(configuration_.transferTimeoutMs);
    reply_ = network_->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    connect(reply_.data(), &QNetworkReply::finished, this, &RemoteAnalyticsClient::finishPost);
}

void RemoteAnalyticsClient::finishPost() {
    QNetworkReply* reply = reply_.data();
    if (!reply) return;
    // Cleared before anything else, so that a new post can start. The reply is still emitting its
    // signal, hence deleteLater().
    reply_ = nullptr;
    reply->deleteLater();
    int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool delivered = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    // A 302 is neither delivered nor worth retrying, so its batch is dropped.
    if (delivered || !isWorthRetrying(*reply)) {
        batch_.clear();
        failedAttempts_ = 0;
        emit postFinished(delivered);
        if (!queue_.empty()) schedulePost(0);
        return;
    }
    requeueFailedBatch();
    emit postFinished(false);
    if (queue_.empty()) return;
    int delay = configuration_.firstRetryDelayMs;
    // Doubles once for each failure after the first: with a first delay of 1000 and a longest of
    // 5000, the waits are 1000, 2000, 4000 and then 5000, as 8000 is cut.
    for (int step = 1; step < failedAttempts_ && delay < configuration_.longestRetryDelayMs; ++step) delay *= 2;
    schedulePost(std::min(delay, configuration_.longestRetryDelayMs));
}

void RemoteAnalyticsClient::requeueFailedBatch() {
    ++failedAttempts_;
    if (failedAttempts_ >= configuration_.attemptLimit) {
        // Given up: these signals are dropped, the ones behind them get fresh attempts.
        batch_.clear();
        failedAttempts_ = 0;
        return;
    }
    // The failed signals go back in front, as far as the bound leaves room for them.
    while (!batch_.empty() && queue_.size() < configuration_.queueLimit) {
        // Taken from the back to keep the order. With a limit of 4, two signals queued and A, B, C
        // failed, C and B go back and A, the oldest, is dropped.
        queue_.push_front(std::move(batch_.back()));
        batch_.pop_back();
    }
    batch_.clear();
}

}  // namespace velmar::app
