#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <optional>

namespace velmar::app {

class MainWindowRegistry;
class ReviewRequestCoordinator;
class VelmarStore;

// Keeps the review coordinator in step with the main window and the store: a scheduled
// evaluation is cancelled when the window stops being active or the store gets busy; the
// evaluation runs when the window becomes active or the store is idle again. Automatic
// requests are off, so evaluating only clears what was scheduled; no review is ever asked.
class ReviewRequestHost final : public QObject {
    Q_OBJECT
public:
    ReviewRequestHost(VelmarStore& store, MainWindowRegistry& registry, ReviewRequestCoordinator& coordinator,
                      QObject* parent = nullptr);

    // Watches the registered window from now on; run once it exists.
    void appear();
    std::optional<QDateTime> mainWindowActivationDate() const { return activationDate_; }
    void evaluateReviewRequest();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void busyMayHaveChanged();

    VelmarStore& store_;
    MainWindowRegistry& registry_;
    ReviewRequestCoordinator& coordinator_;
    QPointer<QObject> watchedWindow_;
    std::optional<QDateTime> activationDate_;
    bool wasBusy_ = false;
};

}  // namespace velmar::app
