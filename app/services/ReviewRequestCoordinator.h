#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>

namespace velmar::app {

// Decides when the application may ask for a review. Automatic requests are off in this
// application, so nothing schedules an evaluation; the host only cancels one.
class ReviewRequestCoordinator final : public QObject {
    Q_OBJECT
public:
    ReviewRequestCoordinator(bool allowsAutomaticRequests, std::uint64_t delayNanoseconds, QObject* parent = nullptr)
        : QObject(parent), allowsAutomaticRequests_(allowsAutomaticRequests), delayNanoseconds_(delayNanoseconds) {}

    bool allowsAutomaticRequests() const { return allowsAutomaticRequests_; }
    std::uint64_t delayNanoseconds() const { return delayNanoseconds_; }
    QTimer* scheduledEvaluation() const { return scheduledEvaluation_; }
    void setScheduledEvaluation(QTimer* evaluation) { scheduledEvaluation_ = evaluation; }
    // Stops a scheduled evaluation, if any, and forgets it.
    void cancelScheduledEvaluation();

private:
    bool allowsAutomaticRequests_;
    std::uint64_t delayNanoseconds_;
    QPointer<QTimer> scheduledEvaluation_;
};

}  // namespace velmar::app
