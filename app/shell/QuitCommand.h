#pragma once

#include <QAction>
#include <QObject>
#include <functional>

namespace velmar::app {

class VelmarStore;

// The desktop's quit key (Ctrl+Q) in the main window and every other window of the application
// but its dialogs (a website clone's windows), as the status item's "Quit {appName}" does:
// titled like that item in the interface language.
class QuitCommand final : public QObject {
    Q_OBJECT
public:
    // `quit` none: the event loop's quit.
    QuitCommand(VelmarStore& store, QWidget& window, std::function<void()> quit = {});

    QAction* action() const { return action_; }

protected:
    // Gives each window that shows the key.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* action_;
};

}  // namespace velmar::app
