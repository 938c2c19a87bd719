/*
 * Builds the main view, a sidebar beside a stack of section pages, with a banner and a toast
 * floating over the detail pane. Store signals lead to refresh methods that take no arguments and
 * read the store's current state, so they can be called at any time. The constructor makes the
 * widgets, connects the signals and then runs the refreshes once, because signals tell only of
 * later changes. The two floating surfaces belong to no layout; `placeOverlays` sets their
 * geometry. Helper prompts share one open-or-close routine, and the user's answers go back to the
 * helper.
 */
#include "app/shell/AppShellView.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/PlainText.h"
#include "app/shell/ApplyAppearance.h"
#include "app/shell/ReturnedHomeEntriesPrompt.h"
#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"
#include "app/shell/SidebarView.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// Indexed by the numeric value of `SidebarSection`, as the pages are. A reordered section needs
// the same move here, or placeholder pages show the wrong titles.
constexpr std::array<TextKey, 4> sectionTitles{"common.workspaces"_key, "nav.clones"_key, "common.applications"_key,
                                               "common.settings"_key};

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The system language, and a value outside the enum, reach the return below the switch. With no
// default label, a compiler can point out a language added later.
QLocale interfaceLocale(AppLanguage language) {
    switch (language) {
        case AppLanguage::simplifiedChinese: return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
        case AppLanguage::english: return QLocale(QLocale::English);
        case AppLanguage::system: break;
    }
    return QLocale::system();
}

// Returns a hidden surface owned by `parent`. The name serves as object name and as the style
// sheet's selector, so the border and radius apply to this surface and not to the widgets inside
// it. The caller fills it and places it by hand.
QWidget* floatingSurface(QWidget* parent, const QString& name, const QString& border, int radius) {
    auto* surface = new QWidget(parent);
    surface->setObjectName(name);
    // Has the style sheet's border and rounded background drawn on a plain QWidget.
    surface->setAttribute(Qt::WA_StyledBackground);
    surface->setStyleSheet(QStringLiteral("#%1 { background: palette(window); border: 1px solid %2; border-radius: %3px; }")
                               .arg(name, border)
                               .arg(radius));
    auto* shadow = new QGraphicsDropShadowEffect(surface);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 5);
    shadow->setColor(Palette::floatingShadow());
    surface->setGraphicsEffect(shadow);
    surface->hide();
    return surface;
}

}  // namespace

AppShellView::AppShellView(VelmarStore& store, QWidget* parent) : QWidget(parent), store_(store) {
    setMinimumSize(minimumWidth, minimumHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sidebar_ = new SidebarView(store, this);
    layout->addWidget(sidebar_);

    detail_ = new QWidget(this);
    detail_->setObjectName(QStringLiteral("detail"));
    // The palette colour set by `refreshDetailBackground` is painted only with this on.
    detail_->setAutoFillBackground(true);
    refreshDetailBackground();
    auto* detailLayout = new QVBoxLayout(detail_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    pages_ = new QStackedWidget(detail_);
    // Each section starts with a page that holds just a title, so the stack has a widget at each
    // section's index before `setSectionScreen` swaps in the real one. The titles get their text
    // in `relocalize`.
    for (std::size_t section = 0; section < emptyPageTitles_.size(); ++section) {
        auto* page = new QWidget(pages_);
        auto* pageLayout = new QVBoxLayout(page);
        emptyPageTitles_[section] = plainLabel(page);
        emptyPageTitles_[section]->setObjectName(QStringLiteral("pageTitle"));
        emptyPageTitles_[section]->setStyleSheet(QStringLiteral("font-size: 20pt; font-weight: bold;"));
        pageLayout->setContentsMargins(32, 30, 32, 30);
        pageLayout->addWidget(emptyPageTitles_[section]);
        pageLayout->addStretch();
        pages_->addWidget(page);
    }
    detailLayout->addWidget(pages_);
    // The stretch gives the detail pane the width the sidebar does not take.
    layout->addWidget(detail_, 1);

    // Child of the detail pane but not added to its layout, so showing it covers the page and does
    // not push it down.
    banner_ = floatingSurface(detail_, QStringLiteral("persistenceBanner"), QStringLiteral("rgba(250,158,56,89)"), 13);
    auto* bannerLayout = new QHBoxLayout(banner_);
    bannerLayout->setContentsMargins(16, 0, 16, 0);
    bannerLayout->setSpacing(12);
    auto* warning = plainLabel(banner_);
    warning->setPixmap(symbolPixmap("exclamationmark.triangle.fill", 14, Palette::warning(), devicePixelRatioF()));
    bannerMessage_ = plainLabel(banner_);
    bannerMessage_->setStyleSheet(QStringLiteral("font-size: 9pt; font-weight: 600;"));
    bannerMessage_->setWordWrap(true);
    retry_ = new QPushButton(banner_);
    retry_->setFlat(true);
    backupReset_ = new QPushButton(banner_);
    backupReset_->setFlat(true);
    backupReset_->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::destructive().name()));
    bannerLayout->addWidget(warning);
    bannerLayout->addWidget(bannerMessage_, 1);
    dismissPersistence_ = new QPushButton(banner_);
    dismissPersistence_->setFlat(true);
    retry_->setObjectName(QStringLiteral("persistenceRetry"));
    backupReset_->setObjectName(QStringLiteral("persistenceBackupReset"));
    dismissPersistence_->setObjectName(QStringLiteral("persistenceDismiss"));
    bannerLayout->addWidget(retry_);
    bannerLayout->addWidget(backupReset_);
    bannerLayout->addWidget(dismissPersistence_);
    // The buttons only call the store. The banner itself changes when the store's signals bring
    // `refreshBanner` back.
    connect(retry_, &QPushButton::clicked, this, [this] { store_.retryPersistence(); });
    connect(backupReset_, &QPushButton::clicked, this, [this] { store_.resetPersistentState(); });
    connect(dismissPersistence_, &QPushButton::clicked, this, [this] { store_.dismissPersistenceError(); });

    toast_ = floatingSurface(detail_, QStringLiteral("toast"), QStringLiteral("rgba(0,0,0,20)"), 21);
    auto* toastLayout = new QHBoxLayout(toast_);
    toastLayout->setContentsMargins(16, 0, 16, 0);
    toastLayout->setSpacing(9);
    // Read out as it appears: a failure as an alert.
    announceAsMessage(*toast_);
    toastMark_ = plainLabel(toast_);
    toastMark_->setObjectName(QStringLiteral("toastMark"));
    toastMessage_ = plainLabel(toast_);
    toastMessage_->setStyleSheet(QStringLiteral("font-size: 10pt; font-weight: 600;"));
    // A message longer than the view is wide goes on as many lines as it needs.
    toastMessage_->setWordWrap(true);
    toastLayout->addWidget(toastMark_);
    toastLayout->addWidget(toastMessage_, 1);
    banner_->raise();  // the banner stays above the toast

    connect(&store_, &VelmarStore::selectedSectionChanged, this, &AppShellView::showSelectedSection);
    connect(&store_, &VelmarStore::persistenceErrorMessageChanged, this, &AppShellView::refreshBanner);
    connect(&store_, &VelmarStore::persistentStateLoadBlockedChanged, this, &AppShellView::refreshBanner);
    connect(&store_, &VelmarStore::toastChanged, this, &AppShellView::refreshToast);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &AppShellView::relocalize);
    // The pane's colour is derived from the application's palette, so it is worked out again after
    // the appearance has been applied.
    connect(&store_, &VelmarStore::appearanceModeChanged, this, [this] {
        applyAppearance(store_.appearanceMode());
        refreshDetailBackground();
    });
    connect(&store_.helper(), &HelperReadiness::promptsChanged, this, &AppShellView::refreshPrompts);
    connect(&store_.clones(), &CloneStore::entriesReturnedToHomeChanged, this,
            &AppShellView::refreshReturnedHomeEntriesPrompt);
    // Also gives the banner its first state, through `refreshBanner`. That call ends in
    // `placeOverlays`, which measures both surfaces, so the banner, the toast and their labels
    // must exist before this point.
    relocalize();
    applyAppearance(store_.appearanceMode());
    showSelectedSection();
    refreshToast();
    refreshPrompts();
    refreshReturnedHomeEntriesPrompt();
}

// Puts `screen` in the section's place; the stack takes ownership of it. The section must already
// have a page, since the old one is used without a null check. A second call for the same section
// replaces the earlier screen.
void AppShellView::setSectionScreen(SidebarSection section, QWidget* screen) {
    auto index = static_cast<int>(section);
    QWidget* previous = pages_->widget(index);
    // Inserting first moves the old page one up, and removing it moves the later ones back. For
    // section 1 of 4, the new screen takes 1, the old page goes to 2 and leaves, and the others
    // are again at 2 and 3.
    pages_->insertWidget(index, screen);
    pages_->removeWidget(previous);
    // `removeWidget` takes the page out of the stack without deleting it.
    previous->deleteLater();
    // The label dies with its page; null tells `relocalize` to pass over it.
    emptyPageTitles_[static_cast<std::size_t>(index)] = nullptr;
    // The insertion and removal can change which page is current, so the store's selection is
    // applied again.
    showSelectedSection();
}

void AppShellView::refreshDetailBackground() {
    // Only the window colour is the pane's own; the rest follows the application's palette.
    QPalette background = detail_->palette();
    // Starts from the application's palette, not the pane's own, which already carries the colour
    // set by an earlier call.
    background.setColor(QPalette::Window, Palette::windowBackground(QApplication::palette()));
    detail_->setPalette(background);
}

void AppShellView::showSelectedSection() { pages_->setCurrentIndex(static_cast<int>(store_.selectedSection())); }

void AppShellView::relocalize() {
    // Formats and key-based texts inside follow the interface language.
    setLocale(interfaceLocale(store_.appLanguage()));
    // Sections that have a real screen have a null title here.
    for (std::size_t section = 0; section < emptyPageTitles_.size(); ++section)
        if (emptyPageTitles_[section]) emptyPageTitles_[section]->setText(qt(store_.localizedText(sectionTitles[section])));
    retry_->setText(qt(store_.localizedText("persistence.retry"_key)));
    backupReset_->setText(qt(store_.localizedText("persistence.backup_reset"_key)));
    dismissPersistence_->setText(qt(store_.localizedText("persistence.dismiss"_key)));
    // Reads the message again and measures the banner anew, as the button texts set above may have
    // changed its size.
    refreshBanner();
}

// Serves two signals, the message and the load block, since either may change alone. The message
// decides whether the banner shows, the block which of its buttons do; retry is offered in both
// cases.
void AppShellView::refreshBanner() {
    const auto& message = store_.persistenceErrorMessage();
    banner_->setVisible(message.has_value());
    if (message) bannerMessage_->setText(qt(*message));
    // Setting the file aside answers only a file that could not be read; a failed save is
    // tried again or dismissed.
    const bool loadFailed = store_.isPersistentStateLoadBlocked();
    backupReset_->setVisible(loadFailed);
    dismissPersistence_->setVisible(!loadFailed);
    // The text and the visible buttons change the height the banner asks for.
    placeOverlays();
}

// The toast is filled while hidden and shown last, so its mark, text and accessible description
// are complete when it appears. With no toast in the store it simply stays hidden.
void AppShellView::refreshToast() {
    const auto& toast = store_.toast();
    // Hidden first and shown afresh, so that a reader announces each message.
    toast_->hide();
    if (!toast) return;
    const bool failed = toast->kind == Toast::Kind::failure;
    const char* symbol = failed ? "exclamationmark.triangle.fill" : "checkmark.circle.fill";
    const QString kind = qt(store_.localizedText(failed ? "toast.failure"_key : "toast.done"_key));
    toastMark_->setPixmap(symbolPixmap(symbol, 14, failed ? Palette::destructive() : Palette::success(), devicePixelRatioF()));
    // Keeps the symbol's name readable on the label, which the pixmap alone does not tell.
    toastMark_->setProperty("symbol", QLatin1String(symbol));
    toastMark_->setAccessibleName(kind);
    toastMessage_->setText(qt(toast->message));
    setMessageTellsOfFailure(*toast_, failed);
    toast_->setAccessibleName(toastMessage_->text());
    toast_->setAccessibleDescription(kind);
    toast_->show();
    // The toast's size comes from its text, so it is placed after the text is set.
    placeOverlays();
    // Only the message this timer was started for is taken away; a newer one keeps its time. A
    // longer message stays as long as it takes to read.
    const auto readingTime = std::clamp(int(toastMessage_->text().size()) * toastMillisecondsPerCharacter,
                                        toastMilliseconds, toastLongestMilliseconds);
    // The toast is captured by value because the store may hold another, or none, when the timer
    // fires. With `this` as context, the call is dropped if the view is destroyed first.
    QTimer::singleShot(readingTime, this, [this, shown = *toast] {
        if (store_.toast() == shown) store_.setToast(std::nullopt);
    });
}

// Each of the three prompts has its own flag in the helper and its own pointer here, so one can
// open or close without touching the others. A prompt already open keeps its texts, as the
// description is built only for a new one.
void AppShellView::refreshPrompts() {
    auto& helper = store_.helper();
    HelperPromptContext context{false, store_.selectedSection() == SidebarSection::applicationUninstall};
    // The describing lambda may capture locals by reference, since it runs before this call
    // returns. The two actions inside it run later, after those locals are gone, so they capture
    // `this` and ask the store for the helper again.
    showOrClosePrompt(installationPrompt_, helper.isShowingInstallationPrompt(), [&] {
        return DaemonPrompt{QMessageBox::Warning,
                            QStringLiteral("helperInstallationPrompt"),
                            qt(helper.helperPromptTitle(context)),
                            qt(helper.helperPromptMessage(context)),
                            qt(helper.helperPromptButtonTitle(context)),
                            [this] { store_.helper().installHelperPackage(); },
                            [this] { store_.helper().dismissInstallationPrompt(); }};
    });
    showOrClosePrompt(restartPrompt_, helper.isShowingRestartPrompt(), [&] {
        return DaemonPrompt{QMessageBox::Information,
                            QStringLiteral("applicationRestartPrompt"),
                            qt(helper.restartPromptTitle()),
                            qt(helper.restartPromptMessage()),
                            qt(helper.restartActionTitle()),
                            [this] { store_.helper().restartApplication(); },
                            [this] { store_.helper().dismissRestartPrompt(); }};
    });
    showOrClosePrompt(reinstallationPrompt_, helper.isShowingReinstallationPrompt(), [&] {
        return DaemonPrompt{QMessageBox::Question,
                            QStringLiteral("helperReinstallationPrompt"),
                            qt(helper.helperReinstallPromptTitle()),
                            qt(store_.localizedText("helper.reinstall.message"_key)),
                            qt(store_.localizedText("helper.reinstall.action"_key)),
                            [this] { store_.helper().reinstallHelper(); },
                            [this] { store_.helper().dismissReinstallationPrompt(); }};
    });
}

void AppShellView::refreshReturnedHomeEntriesPrompt() {
    // An open prompt follows the store itself, and closes only by the user.
    if (returnedHomeEntriesPrompt_ || !store_.clones().hasEntriesReturnedToHome()) return;
    auto* prompt = new ReturnedHomeEntriesPrompt(store_, this);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    // Remembered before it opens, so that a refresh arriving from then on does not make a second
    // prompt.
    returnedHomeEntriesPrompt_ = prompt;
    // Closed, it no longer counts (it is deleted later): files returned from then on open a new one.
    connect(prompt, &QDialog::finished, this, [this] {
        returnedHomeEntriesPrompt_ = nullptr;
        // Entries still in the store, or returned while the prompt was closing, open a new prompt
        // at once.
        refreshReturnedHomeEntriesPrompt();
    });
    prompt->open();
}

// Brings one prompt in line with `wanted`: closes an open one, leaves it as it is, or builds a new
// one from `describe`. `shown` is a guarded pointer, so it becomes null by itself when the closed
// box is deleted.
void AppShellView::showOrClosePrompt(QPointer<QMessageBox>& shown, bool wanted,
                                     const std::function<DaemonPrompt()>& describe) {
    if (!wanted) {
        // Closing also ends in `finished` with no accepting click, so `dismissed` runs for a
        // prompt the helper withdrew as well.
        if (shown) shown->close();
        return;
    }
    if (shown) return;
    const DaemonPrompt described = describe();
    auto* prompt = new QMessageBox(described.icon, described.title, described.message, QMessageBox::NoButton, this);
    // Keeps characters such as "<" in a message from being read as markup.
    prompt->setTextFormat(Qt::PlainText);
    prompt->setObjectName(described.objectName);
    prompt->setAttribute(Qt::WA_DeleteOnClose);
    prompt->setWindowModality(Qt::WindowModal);
    // A prompt with nothing to offer (the system's package brings the daemon) only informs.
    auto* accept = described.actionTitle.isEmpty() ? nullptr
                                                   : prompt->addButton(described.actionTitle, QMessageBox::AcceptRole);
    // A rejecting button is added in both cases, which gives Escape and the window's close button
    // an answer. Beside an action it reads as cancel, alone as confirm.
    prompt->addButton(qt(store_.localizedText(accept ? "common.cancel"_key : "common.confirm"_key)),
                      QMessageBox::RejectRole);
    // The callbacks are copied, because `described` is gone by the time the user answers.
    connect(prompt, &QMessageBox::finished, this,
            [prompt, accept, accepted = described.accepted, dismissed = described.dismissed] {
                // Without the first test, a prompt that has no action button and is closed without
                // a click would compare null with null and count as accepted.
                if (accept && prompt->clickedButton() == accept)
                    accepted();
                else
                    dismissed();
            });
    shown = prompt;
    prompt->open();
}

// Centres the banner near the top of the detail pane and the toast near its bottom. Both are
// measured even while hidden, so they are in place when shown.
void AppShellView::placeOverlays() {
    int width = detail_->width();
    // At most 720 wide, with 24 free on each side in a narrow pane: a pane 1000 wide gives 720 at
    // x = 140, one 600 wide gives 552 at x = 24.
    int bannerWidth = std::min(720, width - 48);
    banner_->setGeometry((width - bannerWidth) / 2, 18, bannerWidth, std::max(46, banner_->sizeHint().height()));
    // The message's own width on one line, at most the view's less a margin; as high as its lines.
    const int besideTheMessage = toast_->layout()->sizeHint().width() - toastMessage_->sizeHint().width();
    const int oneLine = besideTheMessage + toastMessage_->fontMetrics().horizontalAdvance(toastMessage_->text()) + 2;
    // A pane narrower than 48 would give a negative width; it becomes 0.
    const int toastWidth = std::max(0, std::min(oneLine, width - 48));
    // The label wraps, so the height is known only once the width is settled. The layout has no
    // vertical margins, and the 20 adds that room; a single short line still gets 42.
    const int toastHeight = std::max(42, toast_->layout()->heightForWidth(toastWidth) + 20);
    // Grows upwards, with its lower edge 22 above the pane's: in a pane 600 high, a toast of 42
    // starts at y = 536 and ends at 578.
    toast_->setGeometry((width - toastWidth) / 2, detail_->height() - 22 - toastHeight, toastWidth, toastHeight);
}

// No layout moves the overlays, so without this they would keep their old place and width when the
// window changes size.
void AppShellView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlays();
}

void AppShellView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) placeOverlays();
}

}  // namespace velmar::app
