/*
 * Guards the shared cancel signal and always queues handlers, so none runs inside cancel or
 * onCancel.
 */
#include "app/helperclient/CancellationToken.h"

#include <QMetaObject>

namespace velmar::app {

void CancellationState::cancel() {
    if (cancelled_) return;
    // Set before the signal goes out, so a repeated cancel emits nothing.
    cancelled_ = true;
    emit cancelled();
}

QMetaObject::Connection CancellationToken::onCancel(QObject* context, std::function<void()> handler) const {
    if (state_->isCancelled()) {
        QMetaObject::invokeMethod(context, std::move(handler), Qt::QueuedConnection);
        return {};
    }
    return QObject::connect(state_.get(), &CancellationState::cancelled, context, std::move(handler),
                            Qt::QueuedConnection);
}

}  // namespace velmar::app
