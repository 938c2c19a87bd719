/*
 * Shows the clone library as one scrolling page and keeps it in step with the store. The
 * constructor builds every section, makes a card for each model row and connects the store's
 * signals; relabel() then sets the fixed texts and refresh() decides which sections are visible.
 * Model signals edit cards_ so that a card's index equals its row, and the grid is refilled from
 * that list. Custom pictures are held back until the first paint, then arrive through the cache
 * and are handed to the waiting cards in small portions. Alerts are kept by name, one of each
 * kind.
 */
#include "app/screens/clonelibrary/CloneLibraryPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "app/kit/AccessibleControls.h"
#include "app/kit/AdaptiveCardGridLayout.h"
#include "app/kit/ButtonStyles.h"
#include "app/kit/CardSurface.h"
#include "app/kit/FocusRing.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SegmentedControl.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/clonelibrary/CloneCardGrid.h"
#include "app/screens/clonelibrary/CloneIconCache.h"
#include "app/screens/clonelibrary/CloneLibraryCard.h"
#include "app/screens/clonelibrary/CloneScreenText.h"
#include "app/screens/clonelibrary/EditCloneSheet.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// Has to agree with the icon size that the card passes to its icon view, or the cached pictures
// would be scaled again.
constexpr double cardIconPoints = 54;
// Cards on screen whose pictures are drawn in one turn of the event loop: each is a repaint
// of its whole card.
constexpr int shownIconCardsPerTurn = 2;

QFont pageFont(double points, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// Status is a variant; only its Installed alternative counts, whatever that carries.
bool isInstalled(const HelperStatus& status) { return std::holds_alternative<HelperStatus::Installed>(status.value); }

}  // namespace

// The order matters: the cache is put on hold and its signal connected before the first card
// exists, because a card asks for its picture in its own constructor. The size given to the cache
// is rounded up, so 54 points at a pixel ratio of 1.25 make 67.5 and then 68.
CloneLibraryPage::CloneLibraryPage(VelmarStore& store, Options options, QWidget* parent)
    : QScrollArea(parent), store_(store), options_(std::move(options)), model_(makeCloneListModel(store.clones())),
      iconCache_(new CloneIconCache(int(std::ceil(cardIconPoints * devicePixelRatioF())), devicePixelRatioF(), this)) {
    setObjectName(QStringLiteral("cloneLibrary"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // The page takes the focus to scroll by the keys.
    new FocusRingOverlay(*this, 0);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("cloneLibrary.content"));
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(30, 28, 30, 28);
    stack->setSpacing(22);
    stack->addWidget(makeHeader());
    stack->addWidget(makeCategoryPicker(), 0, Qt::AlignLeft);
    stack->addWidget(makeLaunchProtectionNotice());
    adoptionNotice_ = plainLabel();
    adoptionNotice_->setObjectName(QStringLiteral("clone.automaticAdoptionNotice"));
    adoptionNotice_->setWordWrap(true);
    stack->addWidget(adoptionNotice_);
    grid_ = new CloneCardGrid;
    grid_->setObjectName(QStringLiteral("cloneLibrary.grid"));
    gridLayout_ = new AdaptiveCardGridLayout(300, 16, grid_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(grid_);
    emptyState_ = makeState("square.on.square.dashed", "cloneLibrary.empty");
    emptyTitle_ = emptyState_->findChild<QLabel*>(QStringLiteral("cloneLibrary.empty.title"));
    stack->addWidget(emptyState_);
    unavailableState_ = makeState("macbook", "cloneLibrary.unavailable");
    unavailableTitle_ = unavailableState_->findChild<QLabel*>(QStringLiteral("cloneLibrary.unavailable.title"));
    stack->addWidget(unavailableState_);
    // The website clone library is its own screen's; without it the category shows its place.
    websiteLibrary_ = options_.makeWebsiteCloneLibrary ? options_.makeWebsiteCloneLibrary(store_) : new QWidget;
    if (websiteLibrary_->objectName().isEmpty()) websiteLibrary_->setObjectName(QStringLiteral("websiteCloneLibrary"));
    stack->addWidget(websiteLibrary_);
    stack->addStretch(1);
    setWidget(content);
    // The cards' pictures are read once the page has painted.
    iconCache_->hold(true);
    // The filter waits for the content's first paint, which ends the hold on the cache.
    content->installEventFilter(this);

    connect(iconCache_, &CloneIconCache::imageLoaded, this, [this](const QString& path) {
        // One path may have several waiting cards; all of them join the queue, and the entry is
        // dropped, as it has been served.
        for (const auto& card : iconWaiters_.values(path)) arrivedIconCards_.push_back(card);
        iconWaiters_.remove(path);
        // However many pictures arrive before the next turn of the event loop, a single timer is
        // set for them.
        if (!iconDrawScheduled_) {
            iconDrawScheduled_ = true;
            QTimer::singleShot(0, this, &CloneLibraryPage::drawArrivedIcons);
        }
    });
    // Cards are made in model order, which establishes the rule that cards_[row] shows row number
    // "row".
    for (int row = 0; row < model_->rowCount(); ++row) cards_.push_back(new CloneLibraryCard(*this, model_->row(row)));
    relayoutCards();
    followCloneRows();

    connect(&store_, &VelmarStore::appLanguageChanged, this, [this] {
        relabel();
        refreshCards();
    });
    // The store updates its selected category before the page is refreshed, so the sections follow
    // the category that holds after the change.
    connect(&store_, &VelmarStore::canCloneAppsChanged, this, [this] {
        // Cloning went away: an open wizard closes.
        if (!store_.canCloneApps() && cloneWizard_) cloneWizard_->reject();
        store_.updateCloneLibraryCategory();
        refresh();
    });
    connect(&store_, &VelmarStore::selectedCloneLibraryCategoryChanged, this, [this] {
        refresh();
        // A hidden page does not ask for the inventory; showEvent() does so when it appears.
        if (isVisible() && store_.selectedCloneLibraryCategory() == CloneLibraryCategory::application) refreshInventory();
    });
    auto& clones = store_.clones();
    connect(&clones, &CloneStore::automaticCloneAdoptionNoticeKeyChanged, this, &CloneLibraryPage::refresh);
    connect(&clones, &CloneStore::launchProtectionChanged, this, &CloneLibraryPage::refresh);
    connect(&clones, &CloneStore::executingCloneDeletionPlanIDsChanged, this, &CloneLibraryPage::updateDeletionSheet);
    connect(&store_.helper(), &HelperReadiness::statusChanged, this, &CloneLibraryPage::refresh);
    // Which sources are missing or newer changes what every card offers.
    connect(&store_.applications(), &ApplicationStore::availableApplicationsChanged, this, &CloneLibraryPage::refreshCards);
    relabel();
    refresh();
}

CloneLibraryPage::~CloneLibraryPage() = default;

QWidget* CloneLibraryPage::makeHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    title_ = plainLabel();
    title_->setObjectName(QStringLiteral("cloneLibrary.title"));
    title_->setFont(pageFont(28, QFont::Bold));
    row->addWidget(title_);
    row->addStretch(1);
    newClone_ = new QPushButton;
    newClone_->setIcon(symbolIcon("plus", Qt::white));
    applyButtonRole(*newClone_, ButtonRole::primary);
    connect(newClone_, &QPushButton::clicked, this, &CloneLibraryPage::beginNewClone);
    row->addWidget(newClone_);
    return header;
}

// The segments only write the choice to the store. The store's change signal then brings the page
// to refresh(), which marks the chosen segment, so the store stays the one holder of the
// selection.
QWidget* CloneLibraryPage::makeCategoryPicker() {
    auto* picker = new SegmentedControl;
    categoryPicker_ = picker;
    categoryPicker_->setObjectName(QStringLiteral("cloneLibrary.category"));
    categoryPicker_->setMaximumWidth(360);
    applicationCategory_ = picker->addSegment(QStringLiteral("cloneLibrary.category.application"));
    websiteCategory_ = picker->addSegment(QStringLiteral("cloneLibrary.category.website"));
    // The picker is announced as a tab list with tabs, since its segments switch between sections.
    announceAs(*categoryPicker_, QAccessible::PageTabList);
    for (auto* segment : {applicationCategory_, websiteCategory_}) announceAsClickable(*segment, QAccessible::PageTab);
    connect(applicationCategory_, &QPushButton::clicked, this,
            [this] { store_.setSelectedCloneLibraryCategory(CloneLibraryCategory::application); });
    connect(websiteCategory_, &QPushButton::clicked, this,
            [this] { store_.setSelectedCloneLibraryCategory(CloneLibraryCategory::website); });
    return categoryPicker_;
}

// Builds the notice with its rescan button. Whether it shows, and with which message, is decided
// in refresh().
QWidget* CloneLibraryPage::makeLaunchProtectionNotice() {
    auto* notice = new CardSurface(14);
    launchProtectionNotice_ = notice;
    notice->setObjectName(QStringLiteral("cloneLibrary.launchProtectionNotice"));
    auto* body = new QWidget;
    notice->layout()->addWidget(body);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* symbol = plainLabel();
    symbol->setPixmap(symbolPixmap("lock.shield", 18, Palette::warning(), devicePixelRatioF()));
    row->addWidget(symbol);
    launchProtectionMessage_ = plainLabel();
    launchProtectionMessage_->setObjectName(QStringLiteral("cloneLibrary.launchProtectionMessage"));
    launchProtectionMessage_->setFont(pageFont(11, QFont::Medium));
    launchProtectionMessage_->setWordWrap(true);
    row->addWidget(launchProtectionMessage_, 1);
    rescan_ = new QPushButton;
    rescan_->setObjectName(QStringLiteral("cloneLibrary.rescan"));
    applyButtonRole(*rescan_, ButtonRole::primary);
    connect(rescan_, &QPushButton::clicked, this, &CloneLibraryPage::rescanHelper);
    row->addWidget(rescan_);
    return notice;
}

// Builds a large card with a symbol and a title, centred by the stretches above and below. The
// title's object name is the given one plus ".title", which is how the constructor finds the label
// again; changing the suffix here alone would leave it with a null pointer.
QWidget* CloneLibraryPage::makeState(const char* symbol, const char* name) {
    auto* state = new CardSurface(20);
    state->setObjectName(QLatin1String(name));
    state->setMinimumHeight(330);
    auto* body = new QWidget;
    state->layout()->addWidget(body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addStretch(1);
    auto* image = plainLabel();
    image->setPixmap(symbolPixmap(symbol, 36, Palette::brandDeep(), devicePixelRatioF()));
    image->setAlignment(Qt::AlignCenter);
    column->addWidget(image);
    auto* title = plainLabel();
    title->setObjectName(QLatin1String(name) + QStringLiteral(".title"));
    title->setFont(pageFont(18, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    column->addWidget(title);
    column->addStretch(1);
    return state;
}

// Sets the texts that depend on the language alone and ends in refresh(), because the new-clone
// button and the notices get their translated texts there.
void CloneLibraryPage::relabel() {
    auto text = ScreenText::of(store_);
    title_->setText(text("clone_library.title"_key));
    setAccessibleName(title_->text());
    applicationCategory_->setText(text("clone_library.category.application"_key));
    websiteCategory_->setText(text("clone_library.category.website"_key));
    rescan_->setText(text("common.rescan"_key));
    rescan_->setAccessibleName(rescan_->text());
    emptyTitle_->setText(text("clone_library.empty.title"_key));
    unavailableTitle_->setText(text("website_clone.requires_macos14"_key));
    unavailableState_->setAccessibleName(unavailableTitle_->text());
    refresh();
}

// Derives the visibility of every section from the store, with no memory of what was shown before.
// Of the grid, the empty state, the website library and the unavailable state exactly one is set
// visible.
void CloneLibraryPage::refresh() {
    auto text = ScreenText::of(store_);
    bool applications = store_.hasApplicationCloneContent();
    bool websites = store_.services().websiteClonesSupported;
    auto category = store_.selectedCloneLibraryCategory();
    bool applicationSelected = category == CloneLibraryCategory::application;

    // Each category has its own condition: application clones need cloning to be possible now,
    // website clones only need to be supported.
    bool offersNew = (applicationSelected && store_.canCloneApps()) || (!applicationSelected && websites);
    newClone_->setVisible(offersNew);
    // One button serves both categories; its object name changes along with its text.
    newClone_->setObjectName(applicationSelected ? QStringLiteral("clone.new") : QStringLiteral("websiteClone.new"));
    newClone_->setText(text(applicationSelected ? "common.new_app_clone"_key : "common.new_website_clone"_key));
    newClone_->setAccessibleName(newClone_->text());

    categoryPicker_->setVisible(applications || websites);
    applicationCategory_->setVisible(applications);
    websiteCategory_->setVisible(websites);
    // Setting the check mark emits no clicked signal, so this does not write the selection back to
    // the store.
    applicationCategory_->setChecked(applicationSelected);
    websiteCategory_->setChecked(!applicationSelected);

    bool showsApplications = applicationSelected && applications;
    const auto& notice = store_.clones().launchProtectionNoticeMessage();
    // Needs three things at once: the application section is shown, the store has a message, and
    // the helper is installed.
    launchProtectionNotice_->setVisible(showsApplications && notice && isInstalled(store_.helper().helperStatus()));
    launchProtectionMessage_->setText(notice ? qText(*notice) : QString());
    const auto& adoption = store_.clones().automaticCloneAdoptionNoticeKey();
    adoptionNotice_->setVisible(showsApplications && adoption.has_value());
    adoptionNotice_->setText(adoption ? text(TextKey(*adoption)) : QString());
    bool empty = store_.clones().clones().empty();
    grid_->setVisible(showsApplications && !empty);
    emptyState_->setVisible(showsApplications && empty);
    // This follows what can be shown and not only the selection: with the application category
    // selected but no application content, the website library appears if websites are supported.
    websiteLibrary_->setVisible(!showsApplications && websites);
    unavailableState_->setVisible(!showsApplications && !websites);
}

void CloneLibraryPage::refreshCards() {
    for (auto* card : cards_) card->refresh();
}

void CloneLibraryPage::relayoutCards() {
    // The grid lays out in insertion order: it is filled again in the model's order.
    while (gridLayout_->count() > 0) delete gridLayout_->takeAt(0);
    for (auto* card : cards_) gridLayout_->addWidget(card);
}

// Repeats each change of the model on cards_, so that index and row stay equal. Every handler
// relies on the ones before it having kept that rule.
void CloneLibraryPage::followCloneRows() {
    connect(model_.get(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        // Goes upwards, so each card lands at its final index: for rows 2 to 3, the card for 2 is
        // in place before 3 is inserted behind it.
        for (int row = first; row <= last; ++row)
            cards_.insert(cards_.begin() + row, new CloneLibraryCard(*this, model_->row(row)));
        relayoutCards();
        refresh();
    });
    connect(model_.get(), &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex&, int first, int last) {
        // Goes downwards, so that erasing one card does not shift the indexes still to come. This
        // is done before the model drops the rows, while the numbers still match.
        for (int row = last; row >= first; --row) {
            gridLayout_->removeWidget(cards_[std::size_t(row)]);
            retireWidget(cards_[std::size_t(row)]);
            cards_.erase(cards_.begin() + row);
        }
    });
    // The visible sections are worked out only after the removal is complete, so that the last
    // clone's going brings up the empty state.
    connect(model_.get(), &QAbstractItemModel::rowsRemoved, this, [this] {
        relayoutCards();
        refresh();
    });
    connect(model_.get(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex&, int from, int, const QModelIndex&, int destination) {
                auto* card = cards_[std::size_t(from)];
                cards_.erase(cards_.begin() + from);
                // Qt gives the destination as counted before the move. Moving row 1 to destination
                // 4 therefore inserts at 3, since taking the card out has shifted the rest up;
                // moving row 3 to destination 1 needs no correction. One row per move is assumed.
                cards_.insert(cards_.begin() + (destination > from ? destination - 1 : destination), card);
                relayoutCards();
            });
    connect(model_.get(), &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                // setRow() refreshes the card in place, so the layout is not touched.
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    cards_[std::size_t(row)]->setRow(model_->row(row));
                // A deletion under way for the sheet's clone follows the row's state too.
                updateDeletionSheet();
            });
}

void CloneLibraryPage::drawArrivedIcons() {
    // Cards off screen take their pictures at once and are drawn when they come into view;
    // those on screen a few per turn, so that many arriving together never hold up the window.
    iconDrawScheduled_ = false;
    int shown = 0;
    // With five cards on screen waiting, the turns draw two, two and one. Off-screen cards do not
    // count towards the limit, so any number of them may pass in the same turn.
    while (!arrivedIconCards_.empty() && shown < shownIconCardsPerTurn) {
        QPointer<CloneLibraryCard> card = arrivedIconCards_.front();
        arrivedIconCards_.pop_front();
        // An entry whose card no longer exists is skipped and does not use up the turn.
        if (!card) continue;
        if (!card->visibleRegion().isEmpty()) ++shown;
        card->refreshIcon();
    }
    if (!arrivedIconCards_.empty()) {
        iconDrawScheduled_ = true;
        QTimer::singleShot(0, this, &CloneLibraryPage::drawArrivedIcons);
    }
}

void CloneLibraryPage::awaitIcon(const QString& path, CloneLibraryCard* card) {
    // A card refreshed several times while its picture is being read asks each time; the test
    // keeps it from being queued more than once for the same path.
    if (!iconWaiters_.contains(path, card)) iconWaiters_.insert(path, card);
}

// Gives null when no card shows the clone, for instance because it was removed during a wait, so
// callers test the result.
CloneLibraryCard* CloneLibraryPage::card(const Uuid& cloneID) const {
    for (auto* card : cards_)
        if (card->row().clone.id == cloneID) return card;
    return nullptr;
}

// Each time the page comes on screen (not when its window comes back from the window
// system), so that clones removed or repaired meanwhile show as they are now.
void CloneLibraryPage::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // Spontaneous events come from the window system, such as a window being restored. The first
    // one is still let through, so that the page never stays without its first refresh.
    if (event->spontaneous() && appeared_) return;
    appeared_ = true;
    store_.updateCloneLibraryCategory();
    if (store_.selectedCloneLibraryCategory() == CloneLibraryCategory::application) refreshInventory();
}

bool CloneLibraryPage::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the event before the content has painted, so the hold is ended by a timer in
    // a later turn. The flag makes this happen once only; the event itself is passed on untouched.
    if (watched == widget() && event->type() == QEvent::Paint && !iconsReleased_) {
        iconsReleased_ = true;
        QTimer::singleShot(0, this, [this] { iconCache_->hold(false); });
    }
    return QScrollArea::eventFilter(watched, event);
}

// The cards are refreshed because their delete buttons read this flag. Setting the same value
// again neither redraws nor signals.
void CloneLibraryPage::setInspecting(bool inspecting) {
    if (inspectingCloneDeletion_ == inspecting) return;
    inspectingCloneDeletion_ = inspecting;
    refreshCards();
    emit inspectingCloneDeletionChanged();
}

QMessageBox* CloneLibraryPage::alert(const QString& name) const {
    for (const auto& box : alerts_)
        if (box && box->objectName() == name) return box;
    return nullptr;
}

// Searches from the back, where showAlert() adds, and so finds the newest alert that still exists.
QMessageBox* CloneLibraryPage::alert() const {
    for (auto box = alerts_.rbegin(); box != alerts_.rend(); ++box)
        if (*box) return *box;
    return nullptr;
}

// A new alert of a kind takes the place of the one of that kind only.
void CloneLibraryPage::showAlert(const QString& name, const QString& title, const QString& message,
                                 std::function<void()> confirm, const QString& confirmTitle) {
    // The previous box is looked up before the list is cleaned, as the lookup goes through that
    // list. The clean-up also drops the null entries of boxes that have closed and deleted
    // themselves.
    if (auto* previous = alert(name)) previous->deleteLater();
    std::erase_if(alerts_, [&](const QPointer<QMessageBox>& box) { return !box || box->objectName() == name; });
    auto text = ScreenText::of(store_);
    auto* box = new QMessageBox(confirm ? QMessageBox::Question : QMessageBox::Warning, title, title, QMessageBox::NoButton,
                                this);
    box->setTextFormat(Qt::PlainText);
    alerts_.push_back(box);
    box->setObjectName(name);
    box->setInformativeText(message);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // With a handler the alert is a question with confirm and cancel; without one it is a warning
    // with a single button that just closes it.
    if (confirm) {
        auto* accept = box->addButton(confirmTitle, QMessageBox::AcceptRole);
        accept->setObjectName(name + QStringLiteral(".confirm"));
        auto* cancel = box->addButton(text("common.cancel"_key), QMessageBox::RejectRole);
        cancel->setObjectName(name + QStringLiteral(".cancel"));
        box->setDefaultButton(accept);
        // Tied to the confirm button alone, so cancelling or closing the box runs nothing. With
        // the page as context, the handler is not called once the page is gone.
        connect(accept, &QPushButton::clicked, this, std::move(confirm));
    } else {
        box->addButton(text("common.confirm"_key), QMessageBox::AcceptRole)->setObjectName(name + QStringLiteral(".confirm"));
    }
    // Does not block: the caller goes on at once, and the answer comes through the button's
    // signal.
    box->open();
}

}  // namespace velmar::app
