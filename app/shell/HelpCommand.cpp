/*
 * Puts a help action on the window and keeps its title in the current language; the window owns
 * both objects.
 */
#include "app/shell/HelpCommand.h"

#include <QDesktopServices>
#include <QWidget>

#include "app/store/FeedbackContext.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

HelpCommand::HelpCommand(VelmarStore& store, QWidget& window, URLOpening open)
    : QObject(&window), action_(new QAction(&window)) {
    if (!open) open = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    action_->setShortcut(QKeySequence::HelpContents);
    action_->setShortcutContext(Qt::WindowShortcut);
    window.addAction(action_);
    auto retitle = [this, &store] { action_->setText(QString::fromStdString(store.localizedText("menu.help"_key))); };
    retitle();
    // The signal covers later language changes only, hence the direct retitle() call before it.
    connect(&store, &VelmarStore::appLanguageChanged, this, retitle);
    connect(action_, &QAction::triggered, this, [open = std::move(open)] { open(helpPageURL()); });
}

}  // namespace velmar::app
