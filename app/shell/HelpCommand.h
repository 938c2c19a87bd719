#pragma once

#include <QAction>
#include <QObject>
#include <QUrl>
#include <functional>

namespace velmar::app {

class VelmarStore;

// The link that stands for the application's Help menu: "{appName} Help" in the interface
// language, on the help key of the main window, opening the help page in the browser.
class HelpCommand final : public QObject {
    Q_OBJECT
public:
    using URLOpening = std::function<void(const QUrl&)>;

    // `open` none: the desktop's default browser.
    HelpCommand(VelmarStore& store, QWidget& window, URLOpening open = {});

    QAction* action() const { return action_; }

private:
    QAction* action_;
};

}  // namespace velmar::app
