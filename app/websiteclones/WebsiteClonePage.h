#pragma once

#include <QWebEnginePage>
#include <functional>

// One tab's page: hands every navigation of its frames, and every request for a new window, to
// its session to decide.
namespace velmar::app {

class WebsiteClonePage final : public QWebEnginePage {
    Q_OBJECT

public:
    struct Handlers {
        // A navigation of the main frame or of a frame inside it: true loads it there. The
        // engine hands an address it cannot load itself to the system only after a true.
        std::function<bool(QWebEnginePage*, const QUrl&, NavigationType, bool isMainFrame)> acceptNavigation{};
        // A page asks for a new window, in answer to the user or not; the new page or none.
        std::function<QWebEnginePage*(QWebEnginePage* opener, bool isUserInitiated)> createWindow{};
    };

    WebsiteClonePage(QWebEngineProfile* profile, Handlers handlers, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    // None: the request then comes as newWindowRequested, which tells whether the user asked.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    Handlers handlers_;
};

}  // namespace velmar::app
