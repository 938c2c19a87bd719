#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineProfile>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <QSet>
#include <vector>

#include "app/model/Localization.h"
#include "app/model/WebsiteClone.h"
#include "platform/values/Uuid.h"

class QWebEngineLoadingInfo;
class QWebEnginePage;
class QWebEngineView;

namespace velmar::app {

class WebsiteCloneDownloads;

// One browser tab of a website clone's window.
struct WebsiteCloneBrowserTab {
    Uuid id{};
    QWebEngineView* webView = nullptr;  // owned by the session
    std::optional<Uuid> openerID{};      // the tab whose page opened this one
    bool isMain = false;                 // the tab made with the session; never closed
    QString title{};
    std::optional<QUrl> currentURL{};
    bool isLoading = false;
    std::optional<QString> errorMessage{};
};

// The tabs of one website clone's window, all over the clone's own profile: which is active,
// each one's loading and error state, the device preset its pages are requested with, and
// what its pages may do (navigations of every frame only to web addresses, popups as tabs
// only in answer to the user and up to a bound, mail and phone links after the user
// confirms, downloads to where the user saves them). No other address ever leaves the
// engine for the system. Publishes the active tab's state with `changed`. Lives on the main
// thread.
class WebsiteCloneBrowserSession final : public QObject {
    Q_OBJECT

public:
    // Asks the user whether to hand an address to the system; answers through the callback.
    using ExternalLinkConfirming = std::function<void(const QUrl&, std::function<void(bool open)>)>;
    // Opens an address with the system (the default browser, the mail application).
    using SystemOpening = std::function<bool(const QUrl&)>;
    // The tabs of one window, popups that have not loaded yet included; a page's request for
    // one more makes none.
    static constexpr std::size_t defaultMaximumTabCount = 30;

    // `profile` outlives the session (its window group deletes the session first).
    WebsiteCloneBrowserSession(WebsiteCloneProfile profile, QWebEngineProfile* profile_,
                               std::shared_ptr<const Localization> localization,
                               std::chrono::milliseconds loadingIndicatorHideDelay, QObject* parent = nullptr);
    ~WebsiteCloneBrowserSession() override;

    const WebsiteCloneProfile& profile() const { return profile_; }
    QWebEngineProfile* webProfile() const { return webProfile_; }
    const std::vector<WebsiteCloneBrowserTab>& tabs() const { return tabs_; }
    const Uuid& activeTabID() const { return activeTabID_; }
    const QString& title() const { return title_; }
    const std::optional<QUrl>& currentURL() const { return currentURL_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    WebsiteCloneDevicePreset devicePreset() const { return devicePreset_; }
    WebsiteCloneDownloads& downloads() { return *downloads_; }
    std::size_t maximumTabCount() const { return maximumTabCount_; }
    void setMaximumTabCount(std::size_t count) { maximumTabCount_ = count; }

    // Asked before a new preset takes effect; false keeps the old one.
    std::function<bool(WebsiteCloneDevicePreset)> onDevicePresetChange;
    ExternalLinkConfirming confirmExternalLink;
    SystemOpening openWithSystem;

    QWebEngineView* activeWebView() const;
    // The active page's web address, for copying and the default browser; none for others.
    std::optional<QUrl> currentPageURL() const;
    void openCurrentPageInDefaultBrowser();
    void loadStartPage();
    void selectTab(const Uuid& tabID);
    // The tab `step` places after the active one (before it when negative), round the ends.
    void selectNeighbourTab(int step);
    void closeTab(const Uuid& tabID);
    bool selectDevicePreset(WebsiteCloneDevicePreset preset);
    // Stops every page and its timers; the window group calls it when the window closes.
    void tearDown();
    // The main tab's page closing itself is ignored; a popup's closes its tab.
    void setErrorMessage(std::optional<QString> message);

signals:
    // Anything published changed.
    void changed();
    void tabsChanged();

private:
    QWebEnginePage* makePage();
    QWebEngineView* makeView(QWebEnginePage* page);
    WebsiteCloneBrowserTab* tabOf(const QObject* pageOrView);
    std::optional<std::size_t> indexOf(const Uuid& tabID) const;
    bool acceptNavigation(QWebEnginePage* page, const QUrl& url, int navigationType, bool isMainFrame);
    QWebEnginePage* createPopup(QWebEnginePage* opener, bool isUserInitiated);
    void promotePopup(QWebEnginePage* page);
    void offerExternalLink(const QUrl& url);
    void loadingChanged(QWebEnginePage* page, const QWebEngineLoadingInfo& info);
    void setTabError(const QObject* pageOrView, std::optional<QString> message);
    void beginLoading(const QObject* pageOrView);
    void refreshTabDetails(const QObject* pageOrView);
    void scheduleLoadingIndicatorHide(const QObject* pageOrView);
    void publishActiveTab();
    void applyUserAgent();
    QString text(TextKey key) const;

    WebsiteCloneProfile profile_;
    QPointer<QWebEngineProfile> webProfile_;
    std::shared_ptr<const Localization> localization_;
    std::chrono::milliseconds hideDelay_;
    QString engineUserAgent_;
    std::vector<WebsiteCloneBrowserTab> tabs_;
    Uuid activeTabID_{};
    QString title_;
    std::optional<QUrl> currentURL_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    WebsiteCloneDevicePreset devicePreset_;
    std::map<Uuid, QTimer*> hideTimers_;
    // Pages a page asked for that have not yet navigated to a web address: no tab yet.
    std::map<QWebEnginePage*, std::optional<Uuid>> pendingPopups_;
    bool isAskingAboutExternalLink_ = false;
    std::size_t maximumTabCount_ = defaultMaximumTabCount;
    // Addresses that became downloads, and each tab's last failed address.
    QSet<QUrl> downloadURLs_;
    std::map<Uuid, QUrl> failedURLs_;
    WebsiteCloneDownloads* downloads_ = nullptr;
};

}  // namespace velmar::app
