#include "app/websiteclones/WebsiteClonePage.h"

namespace velmar::app {

WebsiteClonePage::WebsiteClonePage(QWebEngineProfile* profile, Handlers handlers, QObject* parent)
    : QWebEnginePage(profile, parent), handlers_(std::move(handlers)) {}

bool WebsiteClonePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // Frames inside a page (about:blank, srcdoc, blob and data frames) are the page's own.
    if (!isMainFrame) return true;
    return handlers_.acceptNavigation ? handlers_.acceptNavigation(this, url, type) : false;
}

QWebEnginePage* WebsiteClonePage::createWindow(WebWindowType) {
    return handlers_.createWindow ? handlers_.createWindow(this) : nullptr;
}

}  // namespace velmar::app
