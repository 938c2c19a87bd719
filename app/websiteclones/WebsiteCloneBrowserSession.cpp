/*
 * Runs the tabs of one clone window over a shared web engine profile and decides what their pages
 * may load, open or hand to the system. Page signals are traced back to a tab through tabOf, which
 * finds nothing for a popup without one. Each tab keeps its own title, address, loading and error
 * state; publishActiveTab copies the active tab's into the published fields and emits changed. A
 * popup waits in pendingPopups_ until acceptNavigation lets its main frame go to a web address,
 * and only then does promotePopup give it a view and a tab.
 */
#include "app/websiteclones/WebsiteCloneBrowserSession.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QWebEngineDownloadRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineSettings>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>

#include "app/websiteclones/WebsiteCloneContentMode.h"
#include "app/websiteclones/WebsiteCloneDownloads.h"
#include "app/websiteclones/WebsiteClonePage.h"

namespace velmar::app {
namespace {

// The engine's "net::ERR_ABORTED": the navigation was cancelled before it loaded anything.
constexpr int abortedNavigationError = -3;

// Error codes are numbered per domain, so -3 means an aborted navigation only together with the
// engine's internal domain.
bool isAbortedNavigation(const QWebEngineLoadingInfo& info) {
    return info.errorDomain() == QWebEngineLoadingInfo::InternalErrorDomain && info.errorCode() == abortedNavigationError;
}

}  // namespace

// engineUserAgent_ is read before applyUserAgent replaces the profile's agent, and stays the base
// for each later one; read afterwards, it would already carry a preset. title_ and devicePreset_
// use profile_, which is declared before them, because the parameter has been moved from.
WebsiteCloneBrowserSession::WebsiteCloneBrowserSession(WebsiteCloneProfile profile, QWebEngineProfile* webProfile,
                                                       std::shared_ptr<const Localization> localization,
                                                       std::chrono::milliseconds loadingIndicatorHideDelay,
                                                       QObject* parent)
    : QObject(parent),
      profile_(std::move(profile)),
      webProfile_(webProfile),
      localization_(std::move(localization)),
      hideDelay_(loadingIndicatorHideDelay),
      engineUserAgent_(webProfile->httpUserAgent()),
      title_(QString::fromStdString(profile_.name)),
      devicePreset_(profile_.devicePreset) {
    applyUserAgent();
    // Addresses of other schemes reach the session only from a user's own click, and the
    // engine hands none to the system unless the session accepts it, which it never does.
    webProfile->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::AllowUnknownUrlSchemesFromUserInteraction);
    // A script opens a window only in answer to the user, as browsers block popups.
    webProfile->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    downloads_ = new WebsiteCloneDownloads(webProfile, this);
    // A navigation that became a download did not fail.
    connect(webProfile, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* download) {
        // The download and the failed load of one address may be reported in either order.
        // Remembering the address keeps loadingChanged quiet about a failure that follows; the
        // comparison below takes back an error already shown.
        downloadURLs_.insert(download->url());
        if (auto* tab = tabOf(download->page()); tab && failedURLs_[tab->id] == download->url())
            setTabError(download->page(), std::nullopt);
    });
    connect(downloads_, &WebsiteCloneDownloads::downloadFinished, this, [this] { setErrorMessage(std::nullopt); });
    connect(downloads_, &WebsiteCloneDownloads::downloadFailed, this, [this](const QString& description) {
        setErrorMessage(description.isEmpty() ? text("website_clone.download.replace_failed"_key) : description);
    });
    openWithSystem = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // The default question. A replacement must also call answer once the user has decided, because
    // offerExternalLink asks nothing further until then.
    confirmExternalLink = [this](const QUrl& url, std::function<void(bool)> answer) {
        auto* box = new QMessageBox(QMessageBox::Question, text("website_clone.external.title"_key),
                                    text("website_clone.external.title"_key), QMessageBox::NoButton,
                                    activeWebView() ? activeWebView()->window() : nullptr);
        box->setTextFormat(Qt::PlainText);
        box->setInformativeText(url.toString(QUrl::FullyEncoded));
        auto* open = box->addButton(text("website_clone.external.open"_key), QMessageBox::AcceptRole);
        box->addButton(text("common.cancel"_key), QMessageBox::RejectRole);
        box->setDefaultButton(open);
        box->setWindowModality(Qt::WindowModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QMessageBox::finished, box, [box, open, answer] { answer(box->clickedButton() == static_cast<QAbstractButton*>(open)); });
        box->open();
    };

    // The main tab is made first and closeTab refuses to remove it, so tabs_ is never empty and
    // activeWebView can fall back on index 0.
    WebsiteCloneBrowserTab main;
    main.id = Uuid::random();
    main.webView = makeView(makePage());
    main.isMain = true;
    main.title = title_;
    activeTabID_ = main.id;
    tabs_.push_back(std::move(main));
}

WebsiteCloneBrowserSession::~WebsiteCloneBrowserSession() {
    tearDown();
    // Pages go before the profile they use.
    for (auto& tab : tabs_) delete tab.webView;
    // A waiting popup has no view to own it, so its page is deleted on its own.
    for (auto& [page, unused] : pendingPopups_) delete page;
}

QString WebsiteCloneBrowserSession::text(TextKey key) const {
    return QString::fromStdString(localization_->text(key, AppLanguage::system));
}

void WebsiteCloneBrowserSession::applyUserAgent() {
    if (webProfile_)
        webProfile_->setHttpUserAgent(websiteCloneUserAgent(engineUserAgent_, devicePreset_, profile_.startURLString));
}

QWebEnginePage* WebsiteCloneBrowserSession::makePage() {
    WebsiteClonePage::Handlers handlers{
        [this](QWebEnginePage* page, const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) {
            return acceptNavigation(page, url, type, isMainFrame);
        },
        [this](QWebEnginePage* opener, bool isUserInitiated) { return createPopup(opener, isUserInitiated); }};
    auto* page = new WebsiteClonePage(webProfile_, std::move(handlers), nullptr);
    connect(page, &QWebEnginePage::loadingChanged, this,
            [this, page](const QWebEngineLoadingInfo& info) { loadingChanged(page, info); });
    connect(page, &QWebEnginePage::titleChanged, this, [this, page] { refreshTabDetails(page); });
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this, page] {
        if (auto* tab = tabOf(page)) closeTab(tab->id);
    });
    return page;
}

QWebEngineView* WebsiteCloneBrowserSession::makeView(QWebEnginePage* page) {
    auto* view = new QWebEngineView();
    view->setPage(page);
    page->setParent(view);  // the view takes its page with it
    view->setObjectName(QStringLiteral("websiteCloneWebView"));
    return view;
}

// Takes a page or its view. The result points into tabs_, so it must not be kept past a step that
// adds or closes a tab; null is normal for a popup still waiting.
WebsiteCloneBrowserTab* WebsiteCloneBrowserSession::tabOf(const QObject* pageOrView) {
    auto found = std::ranges::find_if(tabs_, [&](const WebsiteCloneBrowserTab& tab) {
        return tab.webView == pageOrView || (tab.webView && tab.webView->page() == pageOrView);
    });
    return found == tabs_.end() ? nullptr : &*found;
}

std::optional<std::size_t> WebsiteCloneBrowserSession::indexOf(const Uuid& tabID) const {
    auto found = std::ranges::find(tabs_, tabID, &WebsiteCloneBrowserTab::id);
    if (found == tabs_.end()) return std::nullopt;
    return std::size_t(found - tabs_.begin());
}

QWebEngineView* WebsiteCloneBrowserSession::activeWebView() const {
    auto index = indexOf(activeTabID_);
    return tabs_[index.value_or(0)].webView;
}

std::optional<QUrl> WebsiteCloneBrowserSession::currentPageURL() const {
    std::optional<QUrl> url;
    // The view's live address comes first, then the published one. Only the main tab goes on to
    // the start address, so it has an address before its first load.
    if (auto* view = activeWebView(); view && !view->url().isEmpty()) url = view->url();
    if (!url) url = currentURL_;
    auto index = indexOf(activeTabID_);
    if (!url && index && tabs_[*index].isMain) url = QUrl(QString::fromStdString(profile_.startURLString));
    // isExternalLink has three results, and only a plain false marks a web address; both true and
    // no value end in none here.
    if (!url || isExternalLink(*url) != false) return std::nullopt;
    return url;
}

void WebsiteCloneBrowserSession::openCurrentPageInDefaultBrowser() {
    auto url = currentPageURL();
    if (!url) return;
    if (!openWithSystem(*url)) setTabError(activeWebView(), text("website_clone.browser.open_failed"_key));
}

void WebsiteCloneBrowserSession::loadStartPage() {
    QUrl start(QString::fromStdString(profile_.startURLString), QUrl::StrictMode);
    // Strict parsing rejects a malformed address instead of mending it. The scheme is checked
    // separately because text such as host/page is a valid relative address without one.
    if (!start.isValid() || start.scheme().isEmpty()) {
        errorMessage_ = text("website_clone.error.invalid_url"_key);
        emit changed();
        return;
    }
    beginLoading(activeWebView());
    activeWebView()->load(start);
}

void WebsiteCloneBrowserSession::selectTab(const Uuid& tabID) {
    if (!indexOf(tabID)) return;
    activeTabID_ = tabID;
    publishActiveTab();
    emit tabsChanged();
}

void WebsiteCloneBrowserSession::selectNeighbourTab(int step) {
    auto index = indexOf(activeTabID_);
    if (!index || tabs_.size() < 2) return;
    auto count = std::ptrdiff_t(tabs_.size());
    // The remainder keeps the dividend's sign, so count is added and the remainder taken again:
    // from index 0 of 3 tabs, step -1 gives -1, then 2, and stays 2.
    auto next = ((std::ptrdiff_t(*index) + step) % count + count) % count;
    selectTab(tabs_[std::size_t(next)].id);
}

void WebsiteCloneBrowserSession::closeTab(const Uuid& tabID) {
    auto index = indexOf(tabID);
    if (!index || tabs_[*index].isMain) return;
    if (auto timer = hideTimers_.find(tabID); timer != hideTimers_.end()) {
        delete timer->second;
        hideTimers_.erase(timer);
    }
    auto closing = tabs_[*index];
    tabs_.erase(tabs_.begin() + std::ptrdiff_t(*index));
    if (activeTabID_ == tabID) {
        // The opener may have been closed earlier; then the last tab takes over, and there is one
        // because the main tab stays.
        bool openerOpen = closing.openerID && indexOf(*closing.openerID);
        activeTabID_ = openerOpen ? *closing.openerID : tabs_.back().id;
    }
    closing.webView->page()->triggerAction(QWebEnginePage::Stop);
    // The request can come from a signal of this very page, so its view is deleted from the event
    // loop and not under the running handler.
    closing.webView->deleteLater();
    publishActiveTab();
    emit tabsChanged();
}

// False means that onDevicePresetChange refused and nothing was touched. devicePreset_ is set
// before applyUserAgent, which reads it, and the agent before the pages are requested again.
bool WebsiteCloneBrowserSession::selectDevicePreset(WebsiteCloneDevicePreset preset) {
    if (preset == devicePreset_) return true;
    if (onDevicePresetChange && !onDevicePresetChange(preset)) return false;
    devicePreset_ = preset;
    applyUserAgent();
    // Asked again in the new preset's content mode.
    // A new navigation, not a reload: a reload would keep the agent it was first asked with.
    for (auto& tab : tabs_)
        if (auto url = tab.webView->url(); !url.isEmpty()) tab.webView->load(url);
    emit changed();
    return true;
}

// Runs again from the destructor after the window has closed; clearing hideTimers_ keeps the
// second run from deleting the timers twice.
void WebsiteCloneBrowserSession::tearDown() {
    for (auto& [id, timer] : hideTimers_) delete timer;
    hideTimers_.clear();
    for (auto& tab : tabs_)
        if (tab.webView) tab.webView->page()->triggerAction(QWebEnginePage::Stop);
}

void WebsiteCloneBrowserSession::setErrorMessage(std::optional<QString> message) {
    errorMessage_ = std::move(message);
    emit changed();
}

namespace {

// A frame's content that the page makes itself (a blank or srcdoc frame, a data or blob
// document) and that never leaves the engine; a link the user follows to one still does
// nothing.
bool isPageOwnFrameContent(const QUrl& url, int navigationType) {
    if (navigationType == QWebEnginePage::NavigationTypeLinkClicked) return false;
    auto scheme = url.scheme().toLower();
    return scheme == u"about" || scheme == u"data" || scheme == u"blob";
}

}  // namespace

// isExternalLink splits addresses three ways: false is accepted, true is refused but may be
// offered to the user, and no value is refused silently, apart from a frame's own content. So a
// script sending a frame to an external address gets a refusal and no question, while a clicked
// link to it is refused as well but leads to offerExternalLink.
bool WebsiteCloneBrowserSession::acceptNavigation(QWebEnginePage* page, const QUrl& url, int navigationType,
                                                  bool isMainFrame) {
    // The preset's content mode applies to every navigation.
    applyUserAgent();
    // Every frame is held to the same rule: a frame may fill the whole window, and the
    // engine gives the system whatever is accepted here and the engine cannot load.
    auto external = isExternalLink(url);
    if (external == false) {
        // Only the popup's main frame counts, so a popup that asks for nothing but refused
        // addresses never becomes an empty tab.
        if (isMainFrame && pendingPopups_.contains(page)) promotePopup(page);
        return true;
    }
    if (!isMainFrame && isPageOwnFrameContent(url, navigationType)) return true;
    // Only a link the user followed may offer to leave the clone; a script cannot.
    bool userInitiated = navigationType == QWebEnginePage::NavigationTypeLinkClicked ||
                         navigationType == QWebEnginePage::NavigationTypeTyped;
    if (external == true && userInitiated) offerExternalLink(url);
    return false;
}

// Waiting popups count as tabs: with a maximum of 30, 28 tabs and 2 waiting pages leave no room,
// and null means that no window is made. The opener is kept by id, as its tab may close before the
// popup gets its own.
QWebEnginePage* WebsiteCloneBrowserSession::createPopup(QWebEnginePage* opener, bool isUserInitiated) {
    // A page opens a tab only in answer to the user, and only while the window has room.
    if (!isUserInitiated || tabs_.size() + pendingPopups_.size() >= maximumTabCount_) return nullptr;
    auto* page = makePage();
    auto* openerTab = tabOf(opener);
    pendingPopups_.emplace(page, openerTab ? std::optional(openerTab->id) : std::nullopt);
    return page;
}

void WebsiteCloneBrowserSession::promotePopup(QWebEnginePage* page) {
    // The entry is taken out because the view now owns the page and the destructor would otherwise
    // delete it twice. The page must be waiting here, as an empty node has no opener to read;
    // acceptNavigation checks that.
    auto pending = pendingPopups_.extract(page);
    WebsiteCloneBrowserTab tab;
    tab.id = Uuid::random();
    tab.webView = makeView(page);
    tab.openerID = pending.mapped();
    tab.title = QString::fromStdString(profile_.name);
    activeTabID_ = tab.id;
    tabs_.push_back(std::move(tab));
    publishActiveTab();
    emit tabsChanged();
}

void WebsiteCloneBrowserSession::offerExternalLink(const QUrl& url) {
    if (isAskingAboutExternalLink_ || !confirmExternalLink) return;  // one question at a time
    // Raised before the question is queued, so a second link followed meanwhile is dropped; only
    // the answer lowers it.
    isAskingAboutExternalLink_ = true;
    QPointer<WebsiteCloneBrowserSession> self(this);
    // Asked after the engine's decision returns, never inside it.
    QTimer::singleShot(0, this, [self, url] {
        if (!self) return;
        self->confirmExternalLink(url, [self, url](bool open) {
            if (!self) return;
            self->isAskingAboutExternalLink_ = false;
            if (open && self->openWithSystem) self->openWithSystem(url);
        });
    });
}

void WebsiteCloneBrowserSession::loadingChanged(QWebEnginePage* page, const QWebEngineLoadingInfo& info) {
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        setTabError(page, std::nullopt);
        beginLoading(page);
        refreshTabDetails(page);
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        refreshTabDetails(page);
        scheduleLoadingIndicatorHide(page);
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // Noted before the checks below, because the download signal may come later and then looks
        // here to take the error back.
        if (auto* tab = tabOf(page)) failedURLs_[tab->id] = info.url();
        // A download, or a navigation the clone refused or the user declined: nothing went
        // wrong that the user should read about.
        if (downloadURLs_.contains(info.url()) || isAbortedNavigation(info)) {
            refreshTabDetails(page);
            scheduleLoadingIndicatorHide(page);
            break;
        }
        // Without a description the bare code is shown, so that the error is not an empty line.
        setTabError(page, info.errorString().isEmpty() ? QStringLiteral("%1").arg(info.errorCode()) : info.errorString());
        refreshTabDetails(page);
        scheduleLoadingIndicatorHide(page);
        break;
    }
}

void WebsiteCloneBrowserSession::setTabError(const QObject* pageOrView, std::optional<QString> message) {
    auto* tab = tabOf(pageOrView);
    if (!tab) return;
    tab->errorMessage = std::move(message);
    if (tab->id == activeTabID_) publishActiveTab();
}

void WebsiteCloneBrowserSession::beginLoading(const QObject* pageOrView) {
    auto* tab = tabOf(pageOrView);
    if (!tab) return;
    // A hide timer left from the load before would switch the indicator off in the middle of this
    // one.
    if (auto timer = hideTimers_.find(tab->id); timer != hideTimers_.end()) {
        delete timer->second;
        hideTimers_.erase(timer);
    }
    tab->isLoading = true;
    if (tab->id == activeTabID_) publishActiveTab();
}

void WebsiteCloneBrowserSession::refreshTabDetails(const QObject* pageOrView) {
    auto* tab = tabOf(pageOrView);
    if (!tab) return;
    auto* page = tab->webView->page();
    auto url = page->url();
    auto title = page->title();
    // The engine names an untitled page by its address.
    bool untitled = title == url.toString() || title == url.toString(QUrl::RemoveScheme).mid(2);
    tab->title = untitled ? QString::fromStdString(profile_.name) : title;
    tab->currentURL = url.isEmpty() ? std::nullopt : std::optional(url);
    if (tab->id == activeTabID_) publishActiveTab();
    emit tabsChanged();
}

// The indicator stays for hideDelay_ after a load ends, and another end of load starts the delay
// over. The lambda holds the id and not the tab pointer, because tabs_ may have changed when it
// fires.
void WebsiteCloneBrowserSession::scheduleLoadingIndicatorHide(const QObject* pageOrView) {
    auto* tab = tabOf(pageOrView);
    if (!tab) return;
    auto id = tab->id;
    if (auto timer = hideTimers_.find(id); timer != hideTimers_.end()) delete timer->second;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(hideDelay_);
    connect(timer, &QTimer::timeout, this, [this, id] {
        if (auto timer = hideTimers_.find(id); timer != hideTimers_.end()) {
            // This runs inside the timer's own signal; deleting it outright would destroy the
            // lambda and its captured id while they are in use.
            timer->second->deleteLater();
            hideTimers_.erase(timer);
        }
        if (auto index = indexOf(id)) {
            tabs_[*index].isLoading = false;
            if (id == activeTabID_) publishActiveTab();
        }
    });
    hideTimers_[id] = timer;
    timer->start();
}

// Code that changes a tab calls this when that tab is active; a background tab's state waits until
// the tab is selected. The four fields are set before changed is emitted, so receivers see them
// together.
void WebsiteCloneBrowserSession::publishActiveTab() {
    auto index = indexOf(activeTabID_);
    if (!index) return;
    const auto& tab = tabs_[*index];
    title_ = tab.title;
    currentURL_ = tab.currentURL;
    isLoading_ = tab.isLoading;
    errorMessage_ = tab.errorMessage;
    emit changed();
}

}  // namespace velmar::app
