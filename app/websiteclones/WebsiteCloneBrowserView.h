#pragma once

#include <QPointer>
#include <QWebEngineView>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/model/Localization.h"

class QHBoxLayout;
class QLabel;
class QMenu;
class QProgressBar;
class QStackedLayout;
class QToolButton;

namespace velmar::app {

class WebsiteCloneBrowserSession;
class WebsiteCloneTabStrip;

// The whole content of a website clone's window: a toolbar (back, forward, reload, start
// page, the page's host with a loading indicator and a copy button, the device menu, open
// in the default browser), a tab strip while there are two or more tabs, the active tab's
// page (full size, or a box of the device preset's size) and an error line; Ctrl+W closes the
// current tab, Ctrl+Tab and Ctrl+Shift+Tab move to the next and previous. It owns no browsing
// logic: it shows the session and calls its operations.
class WebsiteCloneBrowserView final : public QWidget {
    Q_OBJECT

public:
    WebsiteCloneBrowserView(WebsiteCloneBrowserSession& session, std::shared_ptr<const Localization> localization,
                            QWidget* parent = nullptr);

    // Rebuilds from the session's published state.
    void refresh();
    // Puts the page's full address on the clipboard.
    void copyAddress();
    // Draws the window's symbols in the palette's colours on a worker thread, so that a
    // window made meanwhile finds them drawn and the engine does not wait for them.
    static void prepareSymbols(const QPalette& palette);
    // The new-tab button shows the menu this makes (the window's other website clones).
    void setNewTabMenu(std::function<QMenu*(QWidget* parent)> makeMenu);

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildToolbar(QHBoxLayout* toolbar);
    void addTabKeys();
    void refreshTabs();
    // The toolbar's symbols in the current palette's colour.
    void refreshSymbols();
    void placeActiveView();
    QString text(std::string_view key) const;

    WebsiteCloneBrowserSession& session_;
    std::shared_ptr<const Localization> localization_;
    QToolButton* back_ = nullptr;
    QToolButton* forward_ = nullptr;
    QToolButton* reload_ = nullptr;
    QToolButton* home_ = nullptr;
    QLabel* address_ = nullptr;
    QProgressBar* loading_ = nullptr;
    QToolButton* copy_ = nullptr;
    QToolButton* device_ = nullptr;
    QToolButton* openDefault_ = nullptr;
    QToolButton* newTab_ = nullptr;
    std::function<QMenu*(QWidget*)> makeNewTabMenu_;
    WebsiteCloneTabStrip* tabBar_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* error_ = nullptr;
    QPointer<QWebEngineView> placedView_;
    QMetaObject::Connection progress_;  // the placed page's progress to the loading bar
    bool refreshingTabs_ = false;
};

}  // namespace velmar::app
