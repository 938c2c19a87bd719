/*
 * Asks for confirmation before an application and its ticked items are removed, and carries the
 * removal through. Signals of the store and a timer run refresh(), which brings texts and buttons
 * up to date with the store's plan. A removal passes canRemove(), questions put to the store,
 * canRemove() again and then the alert, whose button starts the deletion; quitting the program
 * first joins this path in goOnToRemoval(). These waits are coroutines that may outlive the sheet,
 * so they hold it by QPointer. While a deletion runs, the sheet refuses to be cancelled or closed.
 */
#include "app/screens/uninstall/ApplicationUninstallConfirmationSheet.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "app/kit/ButtonStyles.h"
#include "app/kit/Divider.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/CountText.h"
#include "app/model/QtText.h"
#include "app/screens/uninstall/ApplicationUninstallAuthorizationGuide.h"
#include "app/screens/uninstall/ApplicationUninstallIconView.h"
#include "app/screens/uninstall/ApplicationUninstallItemOutline.h"
#include "app/screens/uninstall/ApplicationUninstallNotices.h"
#include "app/screens/uninstall/PackageOriginText.h"
#include "app/screens/uninstall/PermanentDeletionAlert.h"
#include "app/screens/uninstall/UninstallPanels.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// A range from 0 to 0 puts QProgressBar into its busy mode, which moves without a value; there is
// no progress figure to show.
QProgressBar* smallSpinner(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(36, 5);
    return spinner;
}

}  // namespace

// The order of the steps matters: the header, the sections and the footer create the widgets, the
// signals are connected next, and only then does tick() work out expired_ and fill everything in.
// refresh() uses the labels without a null test, so it cannot run any earlier.
ApplicationUninstallConfirmationSheet::ApplicationUninstallConfirmationSheet(
    VelmarStore& store, ApplicationUninstallIconCache& iconCache, protocol::InspectApplicationUninstallResponse inspection,
    QWidget* parent, Clock clock)
    : QDialog(parent), store_(store), iconCache_(iconCache), inspection_(std::move(inspection)), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("applicationUninstall.confirmation"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(makeDivider(this));
    // The notices and the list scroll together: with several notices shown, the list keeps a
    // height it can be read in instead of being squeezed into what is left.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("applicationUninstall.confirmation.scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* sections = new QVBoxLayout(body);
    sections->setContentsMargins(24, 24, 24, 24);
    sections->setSpacing(18);
    buildSections(sections);
    scroll->setWidget(body);
    column->addWidget(scroll, 1);
    column->addWidget(makeDivider(this));
    column->addWidget(makeFooter());

    timeline_ = new QTimer(this);
    // A plan expires by the clock and not by a signal, so the time is polled. expired_ can lag
    // behind by about a second.
    timeline_->setInterval(1000);
    connect(timeline_, &QTimer::timeout, this, &ApplicationUninstallConfirmationSheet::tick);
    timeline_->start();

    auto& uninstall = store_.uninstall();
    // These signals share one signature, so one loop connects them all to the full refresh(). That
    // does not work out expired_, which is left to tick(): after a new inspection the old value
    // holds until the next tick.
    for (auto signal : {&ApplicationUninstallStore::applicationUninstallInspectionChanged,
                        &ApplicationUninstallStore::selectedApplicationUninstallItemIDsChanged,
                        &ApplicationUninstallStore::executingApplicationUninstallChanged,
                        &ApplicationUninstallStore::inspectingApplicationUninstallChanged,
                        &ApplicationUninstallStore::quittingApplicationForUninstallChanged,
                        &ApplicationUninstallStore::applicationUninstallErrorMessageChanged,
                        &ApplicationUninstallStore::applicationUninstallLocalizedDisplayNameChanged,
                        &ApplicationUninstallStore::applicationUninstallPackageSetChanged})
        connect(&uninstall, signal, this, &ApplicationUninstallConfirmationSheet::refresh);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &ApplicationUninstallConfirmationSheet::refresh);
    // The starting value for the comparison in refresh(), which looks for the change from needed
    // to no longer needed.
    requiredDiskAccess_ = requiresDiskAccess();
    // tick() rather than refresh(), so that a plan already out of date at opening is shown as such
    // at once.
    tick();
}

ApplicationUninstallConfirmationSheet::~ApplicationUninstallConfirmationSheet() = default;

// The store's inspection wins, so the result of a repeated check is what the sheet shows; the
// sheet's own copy steps in when the store holds none. The reference points into the store or into
// inspection_, so it is meant for use on the spot and must not be held across a wait, during which
// the store may replace its inspection.
const protocol::InspectApplicationUninstallResponse& ApplicationUninstallConfirmationSheet::currentInspection() const {
    const auto& current = store_.uninstall().applicationUninstallInspection();
    return current ? *current : inspection_;
}

QWidget* ApplicationUninstallConfirmationSheet::makeHeader() {
    auto* header = new QWidget(this);
    // At least as tall as one line of each text; more where the size line wraps.
    header->setMinimumHeight(104);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(16);
    // Made once from the inspection the sheet was opened with; refresh() does not renew the icon.
    auto* icon = new ApplicationUninstallIconView(iconCache_, qText(inspection_.application.applicationPath), header);
    icon->setObjectName(QStringLiteral("applicationUninstall.confirmation.icon"));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    eyebrow_ = makeUninstallLabel(10, QFont::DemiBold, header);
    // A copy of the label's palette is changed and set back, so only the text colour differs.
    QPalette accent = eyebrow_->palette();
    accent.setColor(QPalette::WindowText, uninstallAccent());
    eyebrow_->setPalette(accent);
    name_ = makeUninstallLabel(21, QFont::Bold, header);
    name_->setObjectName(QStringLiteral("applicationUninstall.confirmation.name"));
    // The name comes from the application: as plain text, a character such as < is shown and not
    // read as markup.
    name_->setTextFormat(Qt::PlainText);
    version_ = makeUninstallLabel(10, QFont::Normal, header);
    version_->setObjectName(QStringLiteral("applicationUninstall.confirmation.version"));
    version_->setForegroundRole(QPalette::PlaceholderText);
    // A Debian version and the packages a removal takes can be longer than the sheet is wide.
    version_->setWordWrap(true);
    // The stretches above and below keep the three lines in the middle of the header, also when
    // the version line wraps.
    texts->addStretch(1);
    texts->addWidget(eyebrow_);
    texts->addWidget(name_);
    texts->addWidget(version_);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    return header;
}

// The choice between outline_ and noData_ is made once, from the plan at hand. Only one of the two
// is built, which is why refresh() tests each pointer before it uses it.
void ApplicationUninstallConfirmationSheet::buildSections(QVBoxLayout* body) {
    // The layout's parent widget is the scroll body, so the layout must already be installed there
    // when this runs.
    notices_ = new ApplicationUninstallNotices(store_, body->parentWidget());
    connect(notices_, &ApplicationUninstallNotices::authorizationGuideRequested, this,
            &ApplicationUninstallConfirmationSheet::openAuthorizationGuide);
    connect(notices_, &ApplicationUninstallNotices::quitAndUninstallRequested, this,
            &ApplicationUninstallConfirmationSheet::quitAndUninstall);
    body->addWidget(notices_);
    // The items, or the box that says there are none.
    if (applicationUninstallPlanHasResidualItems(currentInspection().items)) {
        outline_ = new ApplicationUninstallItemOutline(store_, currentInspection(), this);
        outline_->setMinimumHeight(outlineMinimumHeight);
        body->addWidget(outline_, 1);
    } else {
        noData_ = new UninstallPanelBox(this);
        noData_->setObjectName(QStringLiteral("applicationUninstall.noData"));
        noData_->setMinimumHeight(126);
        auto* noDataColumn = new QVBoxLayout(noData_);
        noDataColumn->setSpacing(7);
        noDataColumn->addStretch(1);
        auto* symbol = plainLabel(noData_);
        symbol->setPixmap(cachedSymbolIcon("checkmark.circle", Palette::success(), 22).pixmap(22, 22));
        symbol->setAlignment(Qt::AlignCenter);
        noDataColumn->addWidget(symbol);
        noDataTitle_ = makeUninstallLabel(12, QFont::DemiBold, noData_);
        noDataTitle_->setAlignment(Qt::AlignCenter);
        noDataDetail_ = makeUninstallLabel(10, QFont::Normal, noData_);
        noDataDetail_->setAlignment(Qt::AlignCenter);
        noDataDetail_->setForegroundRole(QPalette::PlaceholderText);
        noDataColumn->addWidget(noDataTitle_);
        noDataColumn->addWidget(noDataDetail_);
        noDataColumn->addStretch(1);
        body->addWidget(noData_);
        // This stretch takes the spare height; in the other branch the outline takes it through
        // its stretch factor of 1.
        body->addStretch(1);
    }
}

// Makes every row the footer can show. refreshFooter() only switches their visibility and texts,
// so nothing is created or removed later.
QWidget* ApplicationUninstallConfirmationSheet::makeFooter() {
    auto* footer = new QWidget(this);
    footer->setFixedHeight(74);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(24, 0, 24, 0);
    row->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    summary_ = makeUninstallLabel(11, QFont::DemiBold, footer);
    summary_->setObjectName(QStringLiteral("applicationUninstall.selectionSummary"));
    summary_->setWordWrap(true);
    texts->addWidget(summary_);
    // A widget of its own around the row: hiding it hides all its parts and gives their height
    // back to the layout.
    expiredRow_ = new QWidget(footer);
    auto* expired = new QHBoxLayout(expiredRow_);
    expired->setContentsMargins(0, 0, 0, 0);
    expired->setSpacing(4);
    expiredSymbol_ = uninstallSymbolLabel("clock.badge.exclamationmark", Palette::warning(), 10, expiredRow_);
    expired->addWidget(expiredSymbol_);
    expiredLabel_ = makeUninstallLabel(9, QFont::Medium, expiredRow_);
    expiredLabel_->setObjectName(QStringLiteral("applicationUninstall.planExpired"));
    QPalette warning = expiredLabel_->palette();
    warning.setColor(QPalette::WindowText, Palette::warning());
    expiredLabel_->setPalette(warning);
    expired->addWidget(expiredLabel_);
    // An out-of-date plan is inspected again from here, not only by closing the sheet; a package
    // system that could not be reached is asked again.
    checkAgain_ = new QPushButton(expiredRow_);
    checkAgain_->setObjectName(QStringLiteral("applicationUninstall.checkAgain"));
    checkAgain_->setAutoDefault(false);
    // As small as the line it ends: the footer keeps its height.
    QFont small = checkAgain_->font();
    small.setPointSizeF(9);
    checkAgain_->setFont(small);
    // The inner lambda is a coroutine without captures. Its parameters are kept in the coroutine's
    // frame, while captures would live in the lambda object, which is gone once the call returns
    // at the first wait. expired_ is read at the click: an out-of-date plan is inspected again,
    // otherwise only the packages are asked about. Where the plan has expired and the package
    // system is unreachable too, the inspection is what runs.
    connect(checkAgain_, &QPushButton::clicked, this, [this] {
        [](VelmarStore& store, bool expired) -> QCoro::Task<> {
            if (expired) co_await store.uninstall().refreshApplicationUninstallInspection();
            else co_await store.uninstall().confirmApplicationUninstallPackages();
        }(store_, expired_);
    });
    expired->addWidget(checkAgain_);
    expired->addStretch(1);
    texts->addWidget(expiredRow_);
    executingRow_ = new QWidget(footer);
    executingRow_->setObjectName(QStringLiteral("applicationUninstall.executingProgress"));
    auto* executing = new QHBoxLayout(executingRow_);
    executing->setContentsMargins(0, 0, 0, 0);
    executing->setSpacing(6);
    executing->addWidget(smallSpinner(executingRow_));
    executingLabel_ = makeUninstallLabel(9, QFont::Medium, executingRow_);
    executingLabel_->setForegroundRole(QPalette::PlaceholderText);
    executing->addWidget(executingLabel_);
    executing->addStretch(1);
    texts->addWidget(executingRow_);
    row->addLayout(texts, 1);
    cancel_ = new QPushButton(footer);
    cancel_->setObjectName(QStringLiteral("applicationUninstall.cancel"));
    cancel_->setAutoDefault(false);
    applyButtonRole(*cancel_, ButtonRole::quiet);
    // Takes the same way out as Escape, so the refusal in reject() holds for this button as well.
    connect(cancel_, &QPushButton::clicked, this, &ApplicationUninstallConfirmationSheet::reject);
    row->addWidget(cancel_);
    permanent_ = new QPushButton(footer);
    permanent_->setObjectName(QStringLiteral("applicationUninstall.permanent"));
    // With auto-default off, Enter does not start a permanent deletion by accident.
    permanent_->setAutoDefault(false);
    permanent_->setIcon(cachedSymbolIcon("trash.fill", Qt::white, 14));
    applyButtonRole(*permanent_, ButtonRole::destructive);
    connect(permanent_, &QPushButton::clicked, this, &ApplicationUninstallConfirmationSheet::confirmPermanentDeletion);
    row->addWidget(permanent_);
    return footer;
}

// Looks at all items of the plan, ticked or not, and gives false for an empty plan. It drives the
// notices and the closing of the guide; canRemove() uses another test, which is given the
// selection too.
bool ApplicationUninstallConfirmationSheet::requiresDiskAccess() const {
    return std::ranges::any_of(currentInspection().items, [](const auto& item) {
        return item.sizeState == protocol::ApplicationUninstallItemSizeState::diskAccessRequired;
    });
}

QString ApplicationUninstallConfirmationSheet::selectionSummary() const {
    // What the removal takes: the application always, selected or not, at the size the header
    // gives it (its packages included), and every item ticked.
    const auto& uninstall = store_.uninstall();
    // Where nothing can go, the line says why rather than count what would.
    if (auto reason = uninstall.applicationUninstallNoRemovalReason()) return qText(*reason);
    // A copy on purpose: the application's size is replaced below, while the plan itself must keep
    // its own figure.
    auto items = currentInspection().items;
    auto application = std::ranges::find(items, ApplicationUninstallItemKind::application, &ApplicationUninstallPlanItem::kind);
    // Replaced only where the store has both an inspection and a target context. Otherwise, as
    // when the plan comes from inspection_, the item keeps the size the plan gave it.
    if (application != items.end() && uninstall.applicationUninstallInspection() && uninstall.applicationUninstallTargetContext())
        application->byteCount = uninstall.applicationUninstallRemovalByteCount();
    auto removal = applicationUninstallItemsToRemove(items, uninstall.selectedApplicationUninstallItemIDs());
    // The application counts as one: with two other ticked items the line speaks of 3.
    const auto count = std::int64_t(removal.count);
    // Without a total the line gives the count alone instead of a size nobody knows. In both
    // wordings the text key is chosen by count and language, since languages differ in their
    // plural forms.
    if (!removal.totalByteCount)
        return uninstallText(store_,
                             countTextKey({"application_uninstall.selection_summary.one"_key,
                                           "application_uninstall.selection_summary"_key},
                                          count, store_.resolvedAppLanguage()),
                             {count});
    return uninstallText(store_,
                         countTextKey({"application_uninstall.selection_summary_with_size.one"_key,
                                       "application_uninstall.selection_summary_with_size"_key},
                                      count, store_.resolvedAppLanguage()),
                         {count, uninstallByteCount(*removal.totalByteCount, store_).toStdString()});
}

// The header's size line and the deletion alert both take their names from here, so they follow
// the same rule about which packages to name. A set that is present but empty counts as no answer
// and falls through to the program's own packages.
std::vector<std::string> ApplicationUninstallConfirmationSheet::shownPackages() const {
    const auto& uninstall = store_.uninstall();
    // One list everywhere: the whole set once the package system told it, else the program's own.
    if (const auto& set = uninstall.applicationUninstallPackageSet(); set && !set->packages.empty()) return set->packages;
    std::vector<std::string> packages;
    if (const auto& target = uninstall.applicationUninstallTargetContext())
        for (const auto& package : target->candidate.origin.packages()) packages.push_back(package.name);
    // Still empty when there is no target context; refresh() then uses the wording without package
    // names.
    return packages;
}

// The one gate for a removal, asked by the button's state and by each step on the way to the
// alert. The plan must hold an application item that is ticked and must be in date, no removal or
// quit may be running, and the selection must not wait for disk access. The store must also give
// no reason against the removal and list no clones for the bundle identifier. expired_ is used as
// the last tick() left it.
bool ApplicationUninstallConfirmationSheet::canRemove() const {
    const auto& plan = currentInspection();
    const auto& uninstall = store_.uninstall();
    const auto& selection = uninstall.selectedApplicationUninstallItemIDs();
    auto application = std::ranges::find(plan.items, ApplicationUninstallItemKind::application, &ApplicationUninstallPlanItem::kind);
    // The test against end() has to come first, because application may only be dereferenced when
    // the item exists.
    bool ready = application != plan.items.end() && selection.contains(application->id) &&
                 !uninstall.isExecutingApplicationUninstall() &&
                 !applicationUninstallSelectionRequiresDiskAccess(plan.items, selection) && !expired_;
    return ready && !uninstall.isQuittingApplicationForUninstall() && !uninstall.applicationUninstallNoRemovalReason() &&
           store_.uninstall().clonesOfApplication(plan.application.bundleIdentifier).empty();
}

void ApplicationUninstallConfirmationSheet::tick() {
    // The limit itself already counts as expired: with expiresAt at 1000, a clock at 999.5 is
    // still in date and one at 1000 is not. The flag is set before refresh(), whose footer reads
    // it.
    expired_ = clock_().secondsSinceReferenceDate >= currentInspection().expiresAt.secondsSinceReferenceDate;
    refresh();
}

void ApplicationUninstallConfirmationSheet::refresh() {
    const auto& plan = currentInspection();
    const auto& uninstall = store_.uninstall();
    const auto& application = plan.application;
    // The guide closes by itself once no item needs Full Disk Access any more.
    bool required = requiresDiskAccess();
    // Acts only on the change from needed to no longer needed. A guide opened while nothing needed
    // access is left alone, as refresh() runs every second and would close it at once.
    if (requiredDiskAccess_ && !required && guide_) guide_->reject();
    requiredDiskAccess_ = required;
    if (outline_) outline_->setPlan(plan);

    eyebrow_->setText(uninstallText(store_, "application_uninstall.confirmation.eyebrow"_key));
    // The localized name wins; the plan's display name fills in while the store has none.
    name_->setText(qText(uninstall.applicationUninstallLocalizedDisplayName().value_or(application.displayName)));
    // The sheet is announced by what it asks about.
    setWindowTitle(eyebrow_->text() + QStringLiteral(" · ") + name_->text());
    auto versionLine = uninstallText(store_, "common.version"_key, {application.version});
    // Its size counts the packages a package system removes with it, the ones the note names.
    if (auto removal = uninstall.applicationUninstallRemovalByteCount()) {
        const auto size = uninstallByteCount(*removal, store_).toStdString();
        const auto packages = shownPackages();
        const auto named = removedPackagesText(packages).toStdString();
        versionLine += QStringLiteral("  ·  ");
        // The wording follows the number of packages: none gives the size alone, one the singular
        // text, two or more the plural. The last two also get the names.
        versionLine += packages.empty()       ? uninstallText(store_, "application_uninstall.application_size"_key, {size})
                       : packages.size() == 1 ? uninstallText(store_, "application_uninstall.application_size_with_package"_key,
                                                              {size, named})
                                              : uninstallText(store_, "application_uninstall.application_size_with_packages"_key,
                                                              {size, named});
    }
    version_->setText(versionLine);

    // Gets the value worked out above, so the notices and the guide go by the same answer.
    notices_->refresh(plan, required);
    // Notes shown or reworded after the sheet was laid out wrap into more lines: the scrolling
    // body is told, or it keeps giving the list the room they need.
    notices_->updateGeometry();
    if (noData_) {
        noDataTitle_->setText(uninstallText(store_, "application_uninstall.no_data.title"_key));
        // Nothing is removed where no package system answers: the sheet promises no removal.
        const auto& packages = uninstall.applicationUninstallPackageSet();
        noDataDetail_->setText(uninstallText(store_, packages && packages->unreachable
                                                         ? "application_uninstall.no_data.detail_unreachable"_key
                                                         : "application_uninstall.no_data.detail"_key));
    }
    refreshFooter();
}

void ApplicationUninstallConfirmationSheet::refreshFooter() {
    const auto& uninstall = store_.uninstall();
    summary_->setText(selectionSummary());
    expiredLabel_->setText(uninstallText(store_, "application_uninstall.plan_expired"_key));
    const auto& packages = uninstall.applicationUninstallPackageSet();
    const bool unreachable = packages && packages->unreachable;
    // Either cause brings up the row, but the symbol and the label belong to an expired plan only.
    // With an unreachable package system and a plan still in date, just the button to check again
    // is seen.
    expiredRow_->setVisible(expired_ || unreachable);
    expiredSymbol_->setVisible(expired_);
    expiredLabel_->setVisible(expired_);
    checkAgain_->setText(uninstallText(store_, "application_uninstall.plan_expired.check_again"_key));
    // Keeps a new check from being started while the store is at work.
    checkAgain_->setEnabled(!uninstall.isBusy());
    executingLabel_->setText(uninstallText(store_, "application_uninstall.executing"_key));
    // An expired plan takes precedence over the progress line in a footer whose height is fixed.
    executingRow_->setVisible(!expired_ && uninstall.isExecutingApplicationUninstall());
    cancel_->setText(uninstallText(store_, "common.cancel"_key));
    cancel_->setEnabled(!uninstall.isExecutingApplicationUninstall());
    permanent_->setText(uninstallText(store_, "application_uninstall.permanent_action"_key));
    // canRemove() knows nothing of the questions still under way, so askingPackages_ is tested
    // beside it. Without that test a store signal or the next tick would switch the button back on
    // during the wait.
    permanent_->setEnabled(canRemove() && !askingPackages_);
}

void ApplicationUninstallConfirmationSheet::confirmPermanentDeletion() {
    // One round of questions and one alert at a time. The disabled button is not guard enough,
    // because goOnToRemoval() calls this without a click.
    if (!canRemove() || alert_ || askingPackages_) return;
    // The package system is asked again first: the alert names what the removal takes, and
    // where nothing can remove the program the sheet says so instead.
    askingPackages_ = true;
    // Switched off directly, since the flag alone changes nothing on screen until refreshFooter()
    // runs.
    permanent_->setEnabled(false);
    // The store is passed on its own, not reached through the sheet: the sheet may be closed and
    // deleted during a wait, and the QPointer is then null.
    [](QPointer<ApplicationUninstallConfirmationSheet> sheet, VelmarStore& store) -> QCoro::Task<> {
        // A program that may run unseen is asked about again: the user may have quit it since.
        const bool quit = co_await store.uninstall().confirmApplicationNotPossiblyRunning();
        // Evaluated from left to right, so a sheet that is gone or a program that may still be
        // running spares the question about the packages.
        const bool removable = sheet && quit && co_await store.uninstall().confirmApplicationUninstallPackages();
        if (!sheet) co_return;
        // Cleared before refreshFooter(), which would otherwise leave the button off.
        sheet->askingPackages_ = false;
        sheet->refreshFooter();
        if (removable) sheet->openPermanentDeletionAlert();
    }(this, store_);
}

void ApplicationUninstallConfirmationSheet::quitAndUninstall() {
    // Not tied to the sheet, as the removal is not: closing it does not stop the quit.
    [](QPointer<ApplicationUninstallConfirmationSheet> sheet, VelmarStore& store) -> QCoro::Task<> {
        const bool quit = co_await store.uninstall().quitApplicationForUninstall();
        // A successful quit does not delete anything yet: the way still leads through
        // confirmPermanentDeletion() and its alert.
        if (quit && sheet) sheet->goOnToRemoval();
    }(this, store_);
}

// Runs after a successful quit and has two ways out: the same path as the delete button, or a word
// on why the removal cannot go on.
void ApplicationUninstallConfirmationSheet::goOnToRemoval() {
    // The plan the quit left, as of now.
    tick();
    if (canRemove()) return confirmPermanentDeletion();
    // What stands in the way is said; an out-of-date plan says so in the footer.
    if (!expired_) store_.uninstall().explainApplicationUninstallRefusal();
}

void ApplicationUninstallConfirmationSheet::openPermanentDeletionAlert() {
    // Asked again because the waits before this call leave time for the plan to expire or the
    // selection to change.
    if (!canRemove() || alert_) return;
    auto* alert = makePermanentDeletionAlert(this, store_, shownPackages(), alertMinimumWidth);
    // Found by its object name, so this code depends on the name makePermanentDeletionAlert()
    // gives the button.
    auto* remove = alert->findChild<QAbstractButton*>(QStringLiteral("applicationUninstall.permanentConfirm"));
    connect(remove, &QAbstractButton::clicked, this, [this] {
        // Not tied to the sheet: closing it does not stop the removal.
        [](QPointer<ApplicationUninstallConfirmationSheet> sheet, VelmarStore& store) -> QCoro::Task<> {
            bool removed = co_await store.uninstall().executeApplicationUninstall();
            // After a failure the sheet stays open. accept() does not pass through reject(), so
            // its refusal cannot hold up the closing here.
            if (removed && sheet) sheet->accept();
        }(this, store_);
    });
    // From here on a second call returns at the test above instead of stacking another alert.
    alert_ = alert;
    alert->open();
}

void ApplicationUninstallConfirmationSheet::openAuthorizationGuide() {
    // Comes before the test for an open guide, so that a request made while it is open also clears
    // the old warning.
    store_.uninstall().setApplicationUninstallAuthorizationFeedback(std::nullopt);
    if (guide_) return;
    auto* guide = new ApplicationUninstallAuthorizationGuide(store_, this);
    // Each opening builds a new guide and closing deletes it; otherwise closed guides would pile
    // up as hidden children of the sheet.
    guide->setAttribute(Qt::WA_DeleteOnClose);
    guide_ = guide;
    guide->open();
}

void ApplicationUninstallConfirmationSheet::reject() {
    // A sheet whose removal runs cannot be closed by any road.
    if (store_.uninstall().isExecutingApplicationUninstall()) return;
    QDialog::reject();
}

// A window's close button arrives as a close event. Ignoring the event leaves the sheet open.
void ApplicationUninstallConfirmationSheet::closeEvent(QCloseEvent* event) {
    if (store_.uninstall().isExecutingApplicationUninstall()) return event->ignore();
    QDialog::closeEvent(event);
}

void ApplicationUninstallConfirmationSheet::keyPressEvent(QKeyEvent* event) {
    // Accepting the event consumes the key, so QDialog's handler, which turns Escape into
    // reject(), is not reached. Other keys still go there during a removal.
    if (event->key() == Qt::Key_Escape && store_.uninstall().isExecutingApplicationUninstall()) return event->accept();
    QDialog::keyPressEvent(event);
}

}  // namespace velmar::app
