/*
 * Shows the website clones as a grid of cards, or an empty state when there are none, and carries
 * out what the cards ask for. The list model follows the store: changes in its rows lead to
 * syncCards, which matches cards to rows by clone id, while changed data updates the cards in
 * place. Launching and removing run as coroutines on the store, and the view may be gone when they
 * resume. Editing, copying and confirming a deletion open window-modal dialogs, one of each kind
 * at a time. Reordering goes from a card's drag text through drop to the store, and the new order
 * comes back through the model.
 */
#include "app/screens/websiteclones/WebsiteCloneLibraryView.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/AdaptiveCardGridLayout.h"
#include "app/kit/CardSurface.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/websiteclones/CreateWebsiteCloneSheet.h"
#include "app/screens/websiteclones/EditWebsiteCloneSheet.h"
#include "app/screens/websiteclones/WebsiteCloneIconEditorSheet.h"
#include "app/screens/websiteclones/WebsiteCloneLibraryCard.h"
#include "app/screens/websiteclones/WebsiteScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

const QString payloadPrefix = QStringLiteral("velmar-website-clone:");

}  // namespace

// The text is the prefix, the session id, a colon and the clone id. The session id ties a drag to
// the view that started it.
QString WebsiteCloneLibraryView::dragPayload(const Uuid& cloneID, const Uuid& sessionID) {
    return payloadPrefix + qText(sessionID.text()) + QLatin1Char(':') + qText(cloneID.text());
}

// Accepts exactly one item that begins with the prefix and this view's session id, compared with
// case. Text from elsewhere, or from a view with another session id, gives none; the rest after
// the second colon is parsed as the clone id.
std::optional<Uuid> WebsiteCloneLibraryView::draggedCloneID(const QStringList& items, const Uuid& sessionID) {
    if (items.size() != 1) return std::nullopt;
    QString expected = payloadPrefix + qText(sessionID.text()) + QLatin1Char(':');
    if (!items.front().startsWith(expected, Qt::CaseSensitive)) return std::nullopt;
    return Uuid::parse(items.front().mid(expected.size()).toStdString());
}

WebsiteCloneLibraryView::WebsiteCloneLibraryView(VelmarStore& store, QWidget* parent)
    : QWidget(parent), store_(store), model_(makeWebsiteCloneListModel(store.websiteClones())) {
    setObjectName(QStringLiteral("websiteCloneLibrary"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(14);
    emptyColumn->addStretch(1);
    auto* symbol = plainLabel();
    symbol->setPixmap(symbolPixmap("person.crop.rectangle.stack", 36, websiteIndigo(), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    emptyTitle_ = plainLabel();
    emptyTitle_->setObjectName(QStringLiteral("websiteClone.empty.title"));
    QFont title = emptyTitle_->font();
    title.setPointSizeF(18);
    title.setBold(true);
    emptyTitle_->setFont(title);
    emptyDetail_ = plainLabel();
    emptyDetail_->setObjectName(QStringLiteral("websiteClone.empty.detail"));
    QFont detail = emptyDetail_->font();
    detail.setPointSizeF(11);
    emptyDetail_->setFont(detail);
    emptyDetail_->setForegroundRole(QPalette::PlaceholderText);
    emptyDetail_->setWordWrap(true);
    for (auto* label : {symbol, emptyTitle_, emptyDetail_}) {
        label->setAlignment(Qt::AlignCenter);
        emptyColumn->addWidget(label);
    }
    emptyColumn->addStretch(1);
    empty->setMinimumHeight(330);
    emptyState_ = CardSurface::wrapping(empty, 20);
    emptyState_->setObjectName(QStringLiteral("websiteClone.emptyState"));
    column->addWidget(emptyState_);

    grid_ = new QWidget;
    grid_->setObjectName(QStringLiteral("websiteClone.grid"));
    gridLayout_ = new AdaptiveCardGridLayout(300, 16, grid_);
    gridLayout_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(grid_);
    column->addStretch(1);

    // Inserts, removals, moves and resets share one handler, since syncCards compares the whole
    // model with the cards and does not need to know what changed.
    connect(model_.get(), &QAbstractItemModel::rowsInserted, this, &WebsiteCloneLibraryView::syncCards);
    connect(model_.get(), &QAbstractItemModel::rowsRemoved, this, &WebsiteCloneLibraryView::syncCards);
    connect(model_.get(), &QAbstractItemModel::rowsMoved, this, &WebsiteCloneLibraryView::syncCards);
    connect(model_.get(), &QAbstractItemModel::modelReset, this, &WebsiteCloneLibraryView::syncCards);
    connect(model_.get(), &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& first, const QModelIndex& last) {
        // The last row is inclusive. The second bound keeps the index inside cards_ if the model
        // has more rows than there are cards.
        for (int row = first.row(); row <= last.row() && row < int(cards_.size()); ++row)
            cards_[std::size_t(row)]->setProfile(model_->row(row));
    });
    // A window opening or closing changes its clone's entries; the edit button follows.
    connect(&store_.workspaces(), &WorkspaceStore::workspacesChanged, this, &WebsiteCloneLibraryView::refreshCards);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &WebsiteCloneLibraryView::relabel);
    // Rows already in the model send no signal, so the first cards are made by a direct call.
    // relabel follows and sets the texts of the empty state.
    syncCards();
    relabel();
}

WebsiteCloneLibraryView::~WebsiteCloneLibraryView() = default;

WebsiteCloneLibraryCard* WebsiteCloneLibraryView::card(const Uuid& id) const {
    for (auto* card : cards_)
        if (card->profile().id == id) return card;
    return nullptr;
}

// Builds the new card list in model order and reuses the card of each clone that remains. With
// cards A, B, C and rows C, A, D, the cards C and A are kept, D is created and B is retired.
void WebsiteCloneLibraryView::syncCards() {
    std::vector<WebsiteCloneLibraryCard*> cards;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const auto& profile = model_->row(row);
        // The lookup searches cards_, which still holds the previous list until the end of this
        // method.
        auto* card = this->card(profile.id);
        if (card) {
            card->setProfile(profile);
        } else {
            card = new WebsiteCloneLibraryCard(
                store_, profile,
                {[this](const WebsiteCloneProfile& p) { launch(p); }, [this](const WebsiteCloneProfile& p) { edit(p); },
                 [this](const WebsiteCloneProfile& p) { copy(p); },
                 [this](const WebsiteCloneProfile& p) { requestDeletion(p); },
                 [this](const WebsiteCloneProfile& p) { return dragPayload(p.id, dragSessionID_); },
                 [this](const QStringList& items, const WebsiteCloneProfile& target) { return drop(items, target); },
                 [this](const WebsiteCloneProfile& target, bool entered) {
                     // Entering a card may be reported before leaving the previous one. A leave
                     // therefore clears the highlight only if its own card is still the target; a
                     // late leave from A does not undo the enter on B.
                     if (entered)
                         setTargetedClone(target.id);
                     else if (targetedCloneID_ == target.id)
                         setTargetedClone(std::nullopt);
                 }},
                grid_);
        }
        cards.push_back(card);
    }
    for (auto* card : cards_)
        if (std::ranges::find(cards, card) == cards.end()) retireWidget(card);
    while (gridLayout_->count() > 0) delete gridLayout_->takeAt(0);
    // The layout has just been emptied by deleting its items, which leaves the card widgets alive.
    // Adding them again in list order is what makes a move visible.
    for (auto* card : cards) {
        gridLayout_->addWidget(card);
        card->show();
    }
    cards_ = std::move(cards);
    // Exactly one of the empty state and the grid is visible.
    emptyState_->setVisible(cards_.empty());
    grid_->setVisible(!cards_.empty());
}

void WebsiteCloneLibraryView::refreshCards() {
    for (auto* card : cards_) card->refresh();
}

void WebsiteCloneLibraryView::relabel() {
    emptyTitle_->setText(websiteText(store_, "website_clone.empty.title"_key));
    emptyDetail_->setText(websiteText(store_, "website_clone.empty.detail"_key));
    refreshCards();
}

void WebsiteCloneLibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The view may be shown under another window than before, so the filter moves along and the
    // former window is no longer watched.
    if (window() != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
    }
    refreshCards();
}

bool WebsiteCloneLibraryView::eventFilter(QObject* watched, QEvent* event) {
    // Coming back from a website clone's window: its window may have closed.
    if (watched == watchedWindow_ && event->type() == QEvent::ActivationChange) refreshCards();
    // The filter only observes; the event still reaches the window.
    return QWidget::eventFilter(watched, event);
}

void WebsiteCloneLibraryView::launch(const WebsiteCloneProfile& profile) {
    // The lambda captures nothing and takes its values as parameters, because parameters are
    // copied into the coroutine's frame. Captures would live in the lambda object, which is gone
    // after this statement while the coroutine may still be waiting. The QPointer turns null if
    // the view is destroyed meanwhile.
    [](QPointer<WebsiteCloneLibraryView> self, VelmarStore* store, Uuid id) -> QCoro::Task<> {
        auto launching = store->websiteClones().launchWebsiteClone(id, AnalyticsSource::websiteCloneLibrary);
        co_await std::move(launching);
        // The launch may have opened the clone's window, which bars its edit button.
        if (self) self->refreshCards();
    }(this, &store_, profile.id);
}

void WebsiteCloneLibraryView::edit(const WebsiteCloneProfile& profile) {
    // A second request while a sheet is up is dropped, whichever clone it is for.
    if (editSheet_) return;
    auto* sheet = new EditWebsiteCloneSheet(store_, profile, this);
    // open returns at once, so the sheet has to outlive this method; it is deleted when it closes.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    editSheet_ = sheet;
    sheet->open();
}

void WebsiteCloneLibraryView::copy(const WebsiteCloneProfile& profile) {
    if (copySheet_) return;
    // The seed of a copy names no workspace, so the first one is offered as the fallback, or none
    // if there are no workspaces.
    auto first = store_.workspaces().firstWorkspace();
    auto* sheet = new CreateWebsiteCloneSheet(store_, WebsiteCloneCreationSeed::copying(profile),
                                              first ? std::optional(first->id) : std::nullopt,
                                              AnalyticsSource::websiteCloneLibrary, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    copySheet_ = sheet;
    sheet->open();
}

void WebsiteCloneLibraryView::requestDeletion(const WebsiteCloneProfile& profile) {
    // A clone left deleting is removed again at once: the button is its retry.
    if (profile.installationState == WebsiteCloneInstallationState::deleting) return remove(profile.id);
    if (deletionAlert_) return;
    auto* alert = new QMessageBox(QMessageBox::Warning, websiteText(store_, "website_clone.delete.title"_key),
                                  websiteText(store_, "website_clone.delete.message"_key, {profile.name}),
                                  QMessageBox::NoButton, this);
    // The message contains the clone's name, which is to appear as typed and not as markup.
    alert->setTextFormat(Qt::PlainText);
    alert->setObjectName(QStringLiteral("websiteClone.deleteAlert"));
    auto* remove = alert->addButton(websiteText(store_, "website_clone.delete.all_data"_key), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("websiteClone.delete.confirm"));
    auto* cancel = alert->addButton(websiteText(store_, "common.cancel"_key), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("websiteClone.delete.cancel"));
    // Cancel is both the default and the Escape button, so neither Enter on the fresh alert nor
    // Escape deletes data.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // The id is copied because the alert outlives this call and the profile reference may not. The
    // this-> is needed since the local button named remove hides the method.
    connect(remove, &QPushButton::clicked, this, [this, id = profile.id] { this->remove(id); });
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    deletionAlert_ = alert;
    alert->open();
}

void WebsiteCloneLibraryView::remove(Uuid id) {
    // A retry on a deleting clone comes here without an alert of its own, so one that is open for
    // a clone is closed first.
    if (deletionAlert_) deletionAlert_->close();
    // One removal per clone from here; the store closes the clone's window before its data goes.
    if (!removing_.insert(id).second) return;
    [](QPointer<WebsiteCloneLibraryView> self, VelmarStore* store, Uuid id) -> QCoro::Task<> {
        auto removing = store->websiteClones().removeWebsiteClone(id);
        auto removed = co_await std::move(removing);
        // If the view was destroyed during the wait, its set of running removals is gone too, and
        // there is nowhere to show a failure.
        if (!self) co_return;
        // The id is released on success and failure alike; if it stayed in the set, a retry after
        // a failure would be dropped at the insert above.
        self->removing_.erase(id);
        if (!removed) self->showDeletionFailure();
    }(this, &store_, id);
}

void WebsiteCloneLibraryView::showDeletionFailure() {
    QString message = websiteText(store_, "website_clone.error.delete"_key);
    // When several removals fail, the open alert is reused, so the messages do not pile up.
    if (failureAlert_) {
        failureAlert_->setText(message);
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, websiteText(store_, "common.delete_failed"_key), message,
                                  QMessageBox::NoButton, this);
    alert->setTextFormat(Qt::PlainText);
    alert->setObjectName(QStringLiteral("websiteClone.deleteFailedAlert"));
    auto* confirm = alert->addButton(websiteText(store_, "common.confirm"_key), QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("websiteClone.deleteFailed.confirm"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    failureAlert_ = alert;
    alert->open();
}

void WebsiteCloneLibraryView::setTargetedClone(std::optional<Uuid> id) {
    targetedCloneID_ = id;
    // Comparing an id with an empty optional is false, so passing none takes the highlight off the
    // cards; an id leaves it on the matching card alone.
    for (auto* card : cards_) card->setTargeted(card->profile().id == targetedCloneID_);
}

bool WebsiteCloneLibraryView::drop(const QStringList& items, const WebsiteCloneProfile& target) {
    // A drop ends the drag without a leave: no card keeps the highlight.
    setTargetedClone(std::nullopt);
    auto dragged = draggedCloneID(items, dragSessionID_);
    // False makes the card ignore the drop, as with text that was not dragged from this view.
    if (!dragged) return false;
    // The cards are not moved here; they follow when the model reports the store's new order.
    return store_.websiteClones().moveWebsiteClone(*dragged, target.id);
}

}  // namespace velmar::app
