#include "app/shell/QuitCommand.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "app/store/VelmarStore.h"

namespace velmar::app {

QuitCommand::QuitCommand(VelmarStore& store, QWidget& window, std::function<void()> quit)
    : QObject(&window), action_(new QAction(&window)) {
    if (!quit) quit = [] { QCoreApplication::quit(); };
    action_->setObjectName(QStringLiteral("quitCommand"));
    // Named outright: the platform's own quit key is none where its key scheme has no quit.
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    action_->setShortcutContext(Qt::WindowShortcut);
    window.addAction(action_);
    auto retitle = [this, &store] {
        action_->setText(QString::fromStdString(store.localizedText("menu_bar.quit"_key, {store.applicationDisplayName()})));
    };
    retitle();
    connect(&store, &VelmarStore::appLanguageChanged, this, retitle);
    connect(action_, &QAction::triggered, this, [quit = std::move(quit)] { quit(); });
    qApp->installEventFilter(this);
}

bool QuitCommand::eventFilter(QObject* watched, QEvent* event) {
    // Plain windows only: not a dialog (a sheet whose task runs cannot be closed by any road),
    // a menu or a tool tip.
    if (event->type() == QEvent::Show)
        if (auto* window = qobject_cast<QWidget*>(watched);
            window && window->windowType() == Qt::Window && !window->actions().contains(action_))
            window->addAction(action_);
    return QObject::eventFilter(watched, event);
}

}  // namespace velmar::app
