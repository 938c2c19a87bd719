#pragma once

#include <functional>
#include <memory>

#include <QObject>

namespace velmar::app {

// Shared state of a token; lives on the main thread.
class CancellationState : public QObject {
    Q_OBJECT
public:
    bool isCancelled() const { return cancelled_; }
    void cancel();

signals:
    void cancelled();

private:
    bool cancelled_ = false;
};

// Cancellation of an asynchronous flow: the owner cancels, the steps check it or listen.
// Copies share one state. A default token is simply never cancelled by anyone else.
class CancellationToken {
public:
    CancellationToken() : state_(std::make_shared<CancellationState>()) {}

    void cancel() const { state_->cancel(); }
    bool isCancelled() const { return state_->isCancelled(); }

    // Runs `handler` on the main thread as soon as the event loop is free after the token is
    // cancelled (also when it already is), while `context` lives and the connection is kept.
    QMetaObject::Connection onCancel(QObject* context, std::function<void()> handler) const;

private:
    std::shared_ptr<CancellationState> state_;
};

}  // namespace velmar::app
