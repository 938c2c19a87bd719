/*
 * Draws the window of one clone: a toolbar, a strip of tabs, the active page in a device frame and
 * an error line. The browsing state stays in the session: buttons and keys act on it or on its
 * active view, and its changed and tabsChanged signals come back to refresh, which reads
 * everything anew. refresh ends with refreshTabs, which matches rows to tabs by id, and
 * placeActiveView, which puts the active tab's view into the frame. prepareSymbols can draw the
 * icons ahead on another thread.
 */
#include "app/websiteclones/WebsiteCloneBrowserView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QResizeEvent>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <array>
#include <QWebEngineHistory>
#include <QWebEngineView>

#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/websiteclones/WebsiteCloneBrowserSession.h"
#include "app/websiteclones/WebsiteCloneContentMode.h"
#include "app/websiteclones/WebsiteCloneTabStrip.h"

namespace velmar::app {
namespace {

constexpr int smallestWidth = 320;
constexpr int smallestHeight = 360;

// The last return catches a value outside the enumerators, which is possible because presets are
// also made by casting integers.
std::string_view presetTitleKey(WebsiteCloneDevicePreset preset) {
    switch (preset) {
    case WebsiteCloneDevicePreset::adaptive: return "website_clone.browser.device.adaptive";
    case WebsiteCloneDevicePreset::phoneSmall: return "website_clone.browser.device.phone_small";
    case WebsiteCloneDevicePreset::phoneStandard: return "website_clone.browser.device.phone_standard";
    case WebsiteCloneDevicePreset::phoneLarge: return "website_clone.browser.device.phone_large";
    case WebsiteCloneDevicePreset::padPortrait: return "website_clone.browser.device.pad_portrait";
    case WebsiteCloneDevicePreset::padLandscape: return "website_clone.browser.device.pad_landscape";
    }
    return "website_clone.browser.device.adaptive";
}

// The symbols the window draws: its toolbar's, each device preset's and its tabs'.
constexpr const char* backSymbol = "chevron.left";
constexpr const char* forwardSymbol = "chevron.right";
constexpr const char* reloadSymbol = "arrow.clockwise";
constexpr const char* homeSymbol = "house";
constexpr const char* copySymbol = "doc.on.doc";
constexpr const char* openDefaultSymbol = "arrow.up.right.square";
constexpr const char* newTabSymbol = "plus";
constexpr const char* adaptiveSymbol = "rectangle.expand.vertical";
constexpr const char* phoneSymbol = "iphone";
constexpr const char* padSymbol = "ipad.landscape";
// prepareSymbols draws this list ahead; a symbol left out still appears, but is first drawn when a
// button asks for it. tabSymbol stays apart because it has its own size and colour.
constexpr std::array toolbarSymbols{backSymbol,        forwardSymbol, reloadSymbol,   homeSymbol, copySymbol,
                                    openDefaultSymbol, newTabSymbol,  adaptiveSymbol, phoneSymbol, padSymbol};
constexpr const char* tabSymbol = "globe";
constexpr int tabIconSide = 12;

const char* presetSymbol(WebsiteCloneDevicePreset preset) {
    switch (preset) {
    case WebsiteCloneDevicePreset::adaptive: return adaptiveSymbol;
    case WebsiteCloneDevicePreset::phoneSmall:
    case WebsiteCloneDevicePreset::phoneStandard:
    case WebsiteCloneDevicePreset::phoneLarge: return phoneSymbol;
    case WebsiteCloneDevicePreset::padPortrait:
    case WebsiteCloneDevicePreset::padLandscape: return padSymbol;
    }
    return adaptiveSymbol;
}

// Each button carries its symbol's name under this property, so refreshSymbols can draw the icon
// again when the colours change.
constexpr char symbolProperty[] = "velmarSymbol";
constexpr int toolbarIconSide = 16;

// Lays the active page out full size, or in a centred box of the preset's size that
// shrinks with a small window.
class DeviceFrame final : public QWidget {
public:
    DeviceFrame(WebsiteCloneBrowserSession& session, QWidget* parent) : QWidget(parent), session_(session) {
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Mid);
    }
    void place(QWebEngineView* view) {
        view_ = view;
        layoutView();
    }
    // Without a preset size the page fills the frame. With one, the box is cut to the frame and
    // centred: a size of 400 by 900 in a frame of 1000 by 700 shows 400 by 700 at x 300, y 0.
    void layoutView() {
        if (!view_) return;
        auto size = devicePresetContentSize(session_.devicePreset());
        QRect area = rect();
        if (size) {
            QSize shown(std::min(std::max(area.width(), 0), size->width()), std::min(std::max(area.height(), 0), size->height()));
            area = QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        }
        view_->setGeometry(area);
    }

protected:
    void resizeEvent(QResizeEvent*) override { layoutView(); }

private:
    WebsiteCloneBrowserSession& session_;
    QWebEngineView* view_ = nullptr;
};

// A toolbar button showing the application's own symbol, drawn in the text colour.
QToolButton* toolButton(const char* symbol, const char* name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setProperty(symbolProperty, QByteArray(symbol));
    button->setIconSize(QSize(toolbarIconSide, toolbarIconSide));
    button->setAutoRaise(true);
    button->setObjectName(QString::fromLatin1(name));
    // Reached with the Tab key but not focused by a click, so using the toolbar with the mouse
    // leaves the keyboard in the page.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}  // namespace

WebsiteCloneBrowserView::WebsiteCloneBrowserView(WebsiteCloneBrowserSession& session,
                                                 std::shared_ptr<const Localization> localization, QWidget* parent)
    : QWidget(parent), session_(session), localization_(std::move(localization)) {
    setMinimumSize(smallestWidth, smallestHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* toolbar = new QHBoxLayout();
    toolbar->setContentsMargins(10, 4, 10, 4);
    buildToolbar(toolbar);
    column->addLayout(toolbar);
    tabBar_ = new WebsiteCloneTabStrip(this);
    tabBar_->setObjectName(QStringLiteral("websiteCloneTabBar"));
    tabBar_->setExpanding(false);
    tabBar_->setDocumentMode(true);
    tabBar_->setElideMode(Qt::ElideRight);
    column->addWidget(tabBar_);
    content_ = new DeviceFrame(session_, this);
    content_->setObjectName(QStringLiteral("websiteCloneContent"));
    column->addWidget(content_, 1);
    error_ = plainLabel(this);
    error_->setObjectName(QStringLiteral("websiteCloneError"));
    error_->setStyleSheet(QStringLiteral("color: #d70015; padding: 7px 12px;"));
    error_->setWordWrap(true);
    column->addWidget(error_);

    connect(tabBar_, &QTabBar::currentChanged, this, [this](int index) {
        // refreshTabs inserts, removes and chooses rows, which makes the bar report a new current
        // tab as well; refreshingTabs_ keeps those reports from being taken for the user's choice.
        // The bar reports -1 when it has no tabs. Row and session index are the same.
        if (refreshingTabs_ || index < 0 || std::size_t(index) >= session_.tabs().size()) return;
        session_.selectTab(session_.tabs()[std::size_t(index)].id);
    });
    connect(tabBar_, &QTabBar::tabCloseRequested, this, [this](int index) {
        if (index >= 0 && std::size_t(index) < session_.tabs().size()) session_.closeTab(session_.tabs()[std::size_t(index)].id);
    });
    addTabKeys();
    connect(&session_, &WebsiteCloneBrowserSession::changed, this, &WebsiteCloneBrowserView::refresh);
    connect(&session_, &WebsiteCloneBrowserSession::tabsChanged, this, &WebsiteCloneBrowserView::refresh);
    // Fills in texts, icons and states, so it must come after all the widgets have been made.
    refresh();
}

QString WebsiteCloneBrowserView::text(std::string_view key) const {
    return QString::fromStdString(localization_->text(TextKey(key), AppLanguage::system));
}

void WebsiteCloneBrowserView::buildToolbar(QHBoxLayout* toolbar) {
    back_ = toolButton(backSymbol, "websiteCloneBack", this);
    forward_ = toolButton(forwardSymbol, "websiteCloneForward", this);
    reload_ = toolButton(reloadSymbol, "websiteCloneReload", this);
    home_ = toolButton(homeSymbol, "websiteCloneHome", this);
    // The active view is looked up at the click, so the same button serves whichever tab is shown
    // by then.
    connect(back_, &QToolButton::clicked, this, [this] { session_.activeWebView()->back(); });
    connect(forward_, &QToolButton::clicked, this, [this] { session_.activeWebView()->forward(); });
    connect(reload_, &QToolButton::clicked, this, [this] { session_.activeWebView()->reload(); });
    connect(home_, &QToolButton::clicked, this, [this] { session_.loadStartPage(); });
    for (auto* button : {back_, forward_, reload_, home_}) toolbar->addWidget(button);
    toolbar->addStretch(1);
    address_ = plainLabel(this);
    address_->setObjectName(QStringLiteral("websiteCloneAddress"));
    address_->setAlignment(Qt::AlignCenter);
    address_->setMinimumWidth(90);
    address_->setMaximumWidth(420);
    toolbar->addWidget(address_);
    loading_ = new QProgressBar(this);
    loading_->setObjectName(QStringLiteral("websiteCloneLoading"));
    // The page's progress, not a busy animation: each frame of that repaints the whole window,
    // which beside the page's own surface is composed again every time, and on a desktop
    // without a graphics processor that held the page's first frame back by half a second.
    loading_->setRange(0, 100);
    loading_->setMaximumSize(40, 10);
    loading_->setTextVisible(false);
    toolbar->addWidget(loading_);
    copy_ = toolButton(copySymbol, "websiteCloneCopyAddress", this);
    connect(copy_, &QToolButton::clicked, this, &WebsiteCloneBrowserView::copyAddress);
    toolbar->addWidget(copy_);
    toolbar->addStretch(1);
    device_ = new QToolButton(this);
    device_->setObjectName(QStringLiteral("websiteCloneDevice"));
    device_->setPopupMode(QToolButton::InstantPopup);
    device_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    device_->setIconSize(QSize(toolbarIconSide, toolbarIconSide));
    device_->setAutoRaise(true);
    auto* menu = new QMenu(device_);
    // Values 0 to 5 are cast to the six presets, so the enumerators have to run from 0 without
    // gaps, and a new one reaches the menu only when this bound grows. The value is kept as the
    // action's data, from which refresh finds the preset again.
    for (int value = 0; value < 6; ++value) {
        auto preset = static_cast<WebsiteCloneDevicePreset>(value);
        auto* action = menu->addAction(QString());
        action->setCheckable(true);
        action->setData(value);
        connect(action, &QAction::triggered, this, [this, preset] { session_.selectDevicePreset(preset); });
    }
    device_->setMenu(menu);
    toolbar->addWidget(device_);
    openDefault_ = toolButton(openDefaultSymbol, "websiteCloneOpenDefault", this);
    connect(openDefault_, &QToolButton::clicked, this, [this] { session_.openCurrentPageInDefaultBrowser(); });
    toolbar->addWidget(openDefault_);
    newTab_ = toolButton(newTabSymbol, "websiteCloneNewTab", this);
    newTab_->hide();
    connect(newTab_, &QToolButton::clicked, this, [this] {
        if (!makeNewTabMenu_) return;
        // Made afresh for each click and deleted when it closes. popup returns at once, so the
        // menu must outlive this handler, and the maker has to return a real menu, as it is used
        // right away.
        auto* menu = makeNewTabMenu_(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(newTab_->mapToGlobal(QPoint(0, newTab_->height())));
    });
    toolbar->addWidget(newTab_);
}

void WebsiteCloneBrowserView::addTabKeys() {
    // Wherever the focus is in the window, the page included.
    auto key = [this](QList<QKeySequence> keys, auto act) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(keys);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, act);
    };
    // On the main tab this does nothing, since closeTab refuses it.
    key({QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] { session_.closeTab(session_.activeTabID()); });
    key({QKeySequence(Qt::CTRL | Qt::Key_Tab)}, [this] { session_.selectNeighbourTab(1); });
    // Shift+Tab arrives as Backtab on most keyboards.
    key({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)},
        [this] { session_.selectNeighbourTab(-1); });
}

void WebsiteCloneBrowserView::prepareSymbols(const QPalette& palette) {
    // Colours are read from the palette on the calling thread; the task works on its own copies
    // and touches no widget. The window may draw symbols meanwhile, so cachedTintedSymbol has to
    // bear calls from another thread.
    const QColor toolbar = palette.color(QPalette::ButtonText);
    const QColor tab = palette.color(QPalette::Text);
    // At the sizes and device pixel ratios cachedSymbolIcon draws.
    auto prepared = QtConcurrent::run([toolbar, tab] {
        // Toolbar symbols are drawn at 16 and 32 pixels, the tab symbol at 12 and 24.
        for (double ratio : {1.0, 2.0}) {
            for (const char* symbol : toolbarSymbols)
                cachedTintedSymbol(symbol, QSizeF(toolbarIconSide, toolbarIconSide) * ratio, toolbar);
            cachedTintedSymbol(tabSymbol, QSizeF(tabIconSide, tabIconSide) * ratio, tab);
        }
    });
    (void)prepared;  // nothing waits for it: a symbol not drawn yet is drawn where it is needed
}

void WebsiteCloneBrowserView::setNewTabMenu(std::function<QMenu*(QWidget*)> makeMenu) {
    makeNewTabMenu_ = std::move(makeMenu);
    newTab_->setVisible(bool(makeNewTabMenu_));
}

void WebsiteCloneBrowserView::copyAddress() {
    auto url = session_.currentPageURL();
    if (!url) return;
    QApplication::clipboard()->clear();
    // The label shows only the host, but the copy is the whole address in its percent-encoded
    // form.
    QApplication::clipboard()->setText(url->toString(QUrl::FullyEncoded));
}

void WebsiteCloneBrowserView::refresh() {
    auto* view = session_.activeWebView();
    back_->setEnabled(view && view->history()->canGoBack());
    forward_->setEnabled(view && view->history()->canGoForward());
    auto url = session_.currentPageURL();
    address_->setText(url ? url->host() : QString());
    address_->setAccessibleName(url ? url->toString(QUrl::FullyEncoded) : QString());
    loading_->setVisible(session_.isLoading());
    copy_->setEnabled(url.has_value());
    openDefault_->setEnabled(url.has_value());
    back_->setToolTip(text("website_clone.browser.back"));
    forward_->setToolTip(text("website_clone.browser.forward"));
    reload_->setToolTip(text("website_clone.browser.reload"));
    home_->setToolTip(text("website_clone.browser.home"));
    copy_->setToolTip(text("website_clone.browser.copy_url"));
    openDefault_->setToolTip(text("website_clone.browser.open_default"));
    device_->setToolTip(text("website_clone.browser.device"));
    newTab_->setToolTip(text("website_clone.browser.new_tab"));
    // An icon alone says nothing to a screen reader, so the names are copied from the tool tips,
    // which must be set first.
    for (auto* widget : std::initializer_list<QWidget*>{back_, forward_, reload_, home_, copy_, openDefault_, device_, newTab_})
        widget->setAccessibleName(widget->toolTip());
    device_->setText(text(presetTitleKey(session_.devicePreset())));
    // The symbol name has to change before refreshSymbols runs, or the button would keep the last
    // preset's icon.
    device_->setProperty(symbolProperty, QByteArray(presetSymbol(session_.devicePreset())));
    refreshSymbols();
    for (auto* action : device_->menu()->actions()) {
        auto preset = static_cast<WebsiteCloneDevicePreset>(action->data().toInt());
        action->setText(text(presetTitleKey(preset)));
        action->setChecked(preset == session_.devicePreset());
    }
    error_->setText(session_.errorMessage().value_or(QString()));
    error_->setVisible(session_.errorMessage().has_value());
    refreshTabs();
    placeActiveView();
}

void WebsiteCloneBrowserView::refreshSymbols() {
    const QColor colour = palette().color(QPalette::ButtonText);
    // Tool buttons without the property are passed over; a QTabBar has such buttons of its own for
    // scrolling.
    for (auto* button : findChildren<QToolButton*>()) {
        auto symbol = button->property(symbolProperty).toByteArray();
        if (!symbol.isEmpty()) button->setIcon(cachedSymbolIcon(symbol.toStdString(), colour, toolbarIconSide));
    }
}

void WebsiteCloneBrowserView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The icons have the text colour drawn into them, so a change of palette, such as to a dark
    // theme, needs them drawn again.
    if (event->type() == QEvent::PaletteChange) refreshSymbols();
}

void WebsiteCloneBrowserView::refreshTabs() {
    refreshingTabs_ = true;
    const auto& tabs = session_.tabs();
    auto idOf = [this](int row) { return tabBar_->tabData(row).toString().toStdString(); };
    // Rows follow the tabs by identity (tabs are only added at the end or closed), so that a
    // closed tab's row goes with it, its accessible item too.
    for (int row = tabBar_->count() - 1; row >= 0; --row)
        if (std::ranges::none_of(tabs, [&](const auto& tab) { return tab.id.text() == idOf(row); }))
            tabBar_->removeTab(row);
    const QString closeName = text("website_clone.browser.close_tab");
    // With rows A, B, C and tab B closed, the loop above leaves A, C and nothing is inserted here;
    // a new tab D then finds row 2 missing and gets one. That loop runs from the end, so a removal
    // does not shift the rows still to be checked.
    for (std::size_t index = 0; index < tabs.size(); ++index) {
        int row = int(index);
        if (row >= tabBar_->count() || idOf(row) != tabs[index].id.text()) {
            tabBar_->insertTab(row, QString());
            tabBar_->setTabData(row, QString::fromStdString(tabs[index].id.text()));
        }
        tabBar_->setTabText(row, plainMenuText(tabs[index].title));
        tabBar_->setTabToolTip(row, plainToolTip(tabs[index].title));
        tabBar_->setTabIcon(row, cachedSymbolIcon(tabSymbol, palette().color(QPalette::Text), tabIconSide));
        // The main tab never closes.
        tabBar_->setTabClosable(row, !tabs[index].isMain, closeName);
        // Set each time, because removing the current row lets the bar pick another one by itself.
        if (tabs[index].id == session_.activeTabID()) tabBar_->setCurrentIndex(row);
    }
    tabBar_->setVisible(tabs.size() >= 2);
    refreshingTabs_ = false;
}

void WebsiteCloneBrowserView::placeActiveView() {
    auto* view = session_.activeWebView();
    // The keyboard stays in the page: a page that had it hands it to the one shown now.
    auto* focused = QApplication::focusWidget();
    // Worked out before the old view is hidden, because hiding a widget takes the focus from it.
    // The focus may sit on a child of the view, hence isAncestorOf.
    bool pageHadFocus = placedView_ && focused && (focused == placedView_ || placedView_->isAncestorOf(focused));
    if (placedView_ && placedView_ != view) placedView_->hide();
    if (placedView_ != view) {
        // Only the shown view drives the progress bar. Dropping the old connection keeps a
        // background tab from moving it, and the reset clears the last tab's value until the new
        // view reports.
        disconnect(progress_);
        loading_->setValue(0);
        progress_ = connect(view, &QWebEngineView::loadProgress, loading_, &QProgressBar::setValue);
    }
    // makeView leaves a view without a parent, so its first showing puts it into the frame. Taking
    // a new parent hides a widget, which is why show follows below.
    if (view->parentWidget() != content_) view->setParent(content_);
    static_cast<DeviceFrame*>(content_)->place(view);
    view->show();
    if (pageHadFocus && placedView_ != view) view->setFocus(Qt::OtherFocusReason);
    // Comes last, because the steps above compare with the view shown before. A closed tab's view
    // is deleted from the event loop, after refresh has replaced it here and in the frame.
    placedView_ = view;
}

}  // namespace velmar::app
