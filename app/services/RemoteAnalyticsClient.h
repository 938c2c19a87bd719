#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <memory>

#include "app/services/AnalyticsEvent.h"

class QNetworkAccessManager;
#include <QNetworkReply>

namespace velmar::app {

// Sends events to the analytics endpoint as JSON, in the background: `track` only queues.
// The queue is bounded (the oldest signal goes first when it is full), a failed post is
// retried a few times with a growing pause, and nothing about a post is logged.
class RemoteAnalyticsClient final : public QObject, public AnalyticsClient {
    Q_OBJECT
public:
    struct Configuration {
        QString applicationID;  // trimmed, not empty
        QString salt;
        bool testMode = false;
        DistributionChannel channel = DistributionChannel::appStore;
        QUrl endpoint;
        std::size_t queueLimit = 500;
        std::size_t batchLimit = 50;
        int attemptLimit = 5;
        int firstRetryDelayMs = 2'000;
        int longestRetryDelayMs = 300'000;
        int transferTimeoutMs = 15'000;
    };

    // Whether analytics may post to `endpoint`: https, or plain http to this machine only.
    static bool acceptsEndpoint(const QUrl& endpoint);

    static std::shared_ptr<RemoteAnalyticsClient> configure(Configuration configuration);
    ~RemoteAnalyticsClient() override;

    bool isEnabled() const override { return true; }
    DistributionChannel distributionChannel() const { return configuration_.channel; }
    void track(const AnalyticsEvent& event) override;

    // Signals waiting to be posted, not counting a post under way.
    std::size_t queuedSignalCount() const { return queue_.size(); }
    bool isPosting() const { return reply_ != nullptr; }

signals:
    // A post ended; `delivered` false when its signals wait for a retry or were given up.
    void postFinished(bool delivered);

private:
    explicit RemoteAnalyticsClient(Configuration configuration);

    void schedulePost(int delayMs);
    void post();
    void finishPost();
    void requeueFailedBatch();

    Configuration configuration_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::deque<QJsonObject> queue_;
    std::deque<QJsonObject> batch_;  // the signals of the post under way
    QPointer<QNetworkReply> reply_;
    QTimer postTimer_;
    int failedAttempts_ = 0;
};

}  // namespace velmar::app
