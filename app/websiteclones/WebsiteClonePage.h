#pragma once

#include <QWebEnginePage>
#include <functional>

// One tab's page: decides its main-frame navigations and hands requests for new windows and
// external links to its session.
namespace velmar::app {

class WebsiteClonePage final : public QWebEnginePage {
    Q_OBJECT

public:
    struct Handlers {
        // A main-frame navigation to this address: true loads it here.
        std::function<bool(QWebEnginePage*, const QUrl&, NavigationType)> acceptNavigation{};
        // A page asks for a new window; the new page or none.
        std::function<QWebEnginePage*(QWebEnginePage* opener)> createWindow{};
    };

    WebsiteClonePage(QWebEngineProfile* profile, Handlers handlers, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    Handlers handlers_;
};

}  // namespace velmar::app
