/*
 * Passes a page's navigations and new-window requests to the callbacks it was built with; without
 * a callback, a navigation is refused and a window request gets no page.
 */
#include "app/websiteclones/WebsiteClonePage.h"

#include <QWebEngineNewWindowRequest>

namespace velmar::app {

WebsiteClonePage::WebsiteClonePage(QWebEngineProfile* profile, Handlers handlers, QObject* parent)
    : QWebEnginePage(profile, parent), handlers_(std::move(handlers)) {
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        if (!handlers_.createWindow) return;
        // A request that is not opened in a page is dropped, so a null result blocks the window.
        if (auto* page = handlers_.createWindow(this, request.isUserInitiated())) request.openIn(page);
    });
}

bool WebsiteClonePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    return handlers_.acceptNavigation ? handlers_.acceptNavigation(this, url, type, isMainFrame) : false;
}

}  // namespace velmar::app
