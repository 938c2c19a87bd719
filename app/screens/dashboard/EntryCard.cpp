/*
 * Builds the card of one workspace entry and keeps it in step with the store. The constructor lays
 * out the widgets once, connects the store's change signals to refresh and then calls it; refresh
 * derives an EntryCardState from the entry and the store and writes it into the widgets. The
 * launch button and the actions menu derive that state again when used, so they act on the store
 * as it is at that moment. Commands leave through the callbacks in actions_, except relinking,
 * which calls the store directly. How kind and status are arranged depends on widths, so it is
 * worked out again after a refresh or a resize.
 */
#include "app/screens/dashboard/EntryCard.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/kit/AppIconView.h"
#include "app/kit/FocusRing.h"
#include "app/kit/Palette.h"
#include "app/kit/ElidedLabel.h"
#include "app/kit/PlainText.h"
#include "app/kit/StatusPill.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/screens/dashboard/EntryIcons.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

namespace {

// The setColor used here fills the active, inactive and disabled groups alike, so a label keeps
// its colour when the window loses focus. The early return spares a palette change event.
void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    if (palette.color(QPalette::WindowText) == colour) return;
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

// A tab switch refills every card; setting what a card already shows would still announce a
// change (accessibility events, a dropped size hint and a new layout pass for an icon).
void setAccessibleNameIfChanged(QWidget& widget, const QString& name) {
    if (widget.accessibleName() != name) widget.setAccessibleName(name);
}

// QIcon has no equality operator, so the cache keys stand in for one. Icons match if they share
// their data; one built afresh has a new key even when it looks the same, which is why refresh
// takes its icons from cachedSymbolIcon. A null icon has the key 0, so setting none twice is
// skipped as well.
void setIconIfChanged(QAbstractButton& button, const QIcon& icon) {
    if (button.icon().cacheKey() != icon.cacheKey()) button.setIcon(icon);
}

// A small filled circle in a colour, drawn once per colour.
QPixmap dotPixmap(const QColor& colour, double ratio) {
    // The pixmap is sized in device pixels while the painter works in logical ones: at a ratio of
    // 2 it holds 12 by 12 pixels and is still drawn and shown as 6 by 6.
    QPixmap dot(QSize(6, 6) * ratio);
    dot.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, so the corners around the circle need clearing first.
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(0, 0, 6, 6));
    return dot;
}

// Goes through QString so that white space outside ASCII is cut as well. Text of nothing but white
// space comes back empty, which EntryCardState::of uses to treat such a note as none.
std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// Label is a parameter so that the title and subtitle can be ElidedLabels while the rest are
// ordinary labels with the same set-up.
template <class Label = QLabel>
Label* makeLabel(QWidget* parent, int pixelSize, QFont::Weight weight = QFont::Normal) {
    auto* label = new Label(parent);
    // Titles, subtitles and notes are data. With the default format a label guesses, and a title
    // such as <b>x</b> would be drawn as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    // An Ignored width keeps a long text from widening the card; the label takes what the text
    // column has to give.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// The text and the colour of the pill that names an entry's kind.
struct KindLook {
    TextKey key;
    WorkspaceAccent accent;
};

// The switch has no default, so a compiler can warn when a kind is added without a case. The
// return after it covers a value outside the enumerators and treats it as an application.
KindLook kindLook(WorkspaceEntryKind kind) {
    switch (kind) {
        case WorkspaceEntryKind::originalApplication: return {"common.application"_key, WorkspaceAccent::cyan};
        case WorkspaceEntryKind::clone: return {"entry.clone"_key, WorkspaceAccent::indigo};
        case WorkspaceEntryKind::website: return {"entry.website"_key, WorkspaceAccent::mint};
        case WorkspaceEntryKind::websiteClone: return {"entry.website_clone"_key, WorkspaceAccent::indigo};
    }
    return {"common.application"_key, WorkspaceAccent::cyan};
}

}  // namespace

// Reads the store without changing it and copies the linked clone or application, so the state
// stays valid when the store's lists change. A reference that matches nothing leaves the link
// empty.
EntryCardState EntryCardState::of(const WorkspaceEntry& entry, const VelmarStore& store) {
    EntryCardState state;
    if (entry.referenceID && entry.kind == WorkspaceEntryKind::clone)
        for (const auto& clone : store.clones().clones())
            if (clone.id == *entry.referenceID) {
                state.linkedClone = clone;
                break;
            }
    if (entry.referenceID && entry.kind == WorkspaceEntryKind::originalApplication)
        for (const auto& application : store.applications().availableApplications())
            if (application.id == *entry.referenceID) {
                state.linkedApplication = application;
                break;
            }
    state.isRestoring = state.linkedClone && state.linkedClone->pendingRestoration;
    // Missing means that the store knows the clone but its installation is unavailable. A clone
    // entry whose reference finds no clone is not missing; it is unavailable by the test below,
    // and no restore is offered for it.
    state.isCloneMissing = state.linkedClone && state.linkedClone->installationState == CloneInstallationState::unavailable;
    // A clone with a reference is unavailable in any state but ready, so isCloneMissing implies
    // isUnavailable. Code that tells the two apart has to test isCloneMissing first. Other entries
    // are looked up in the store's unavailable identifiers, and one without a reference counts as
    // available.
    if (entry.kind == WorkspaceEntryKind::clone && entry.referenceID)
        state.isUnavailable = !state.linkedClone || state.linkedClone->installationState != CloneInstallationState::ready;
    else
        state.isUnavailable = entry.referenceID && store.applications().unavailableApplicationIDs().contains(*entry.referenceID);
    state.hasNote = entry.note && !trimmed(*entry.note).empty();
    // An entry has one kind, so at most one of the two links is filled and the order of these
    // lines does not matter. Websites and their clones have neither link and show no version.
    if (entry.referenceID) {
        if (state.linkedApplication) state.versionText = state.linkedApplication->version;
        if (state.linkedClone) state.versionText = state.linkedClone->version;
    }
    return state;
}

EntryCard::EntryCard(VelmarStore& store, EntryIcons& icons, WorkspaceEntry entry,
                     EntryCardActions actions, QWidget* parent)
    : CardSurface(12, parent), store_(store), icons_(icons), entry_(std::move(entry)), actions_(std::move(actions)) {
    setMinimumHeight(72);
    // The focus goes to the two buttons instead. EntryGrid finds the entry to move with the
    // keyboard by climbing from the focused widget to its cell.
    setFocusPolicy(Qt::NoFocus);
    auto* content = new QWidget(this);
    // The text column has its width once the content's layout has run on its resize.
    content->installEventFilter(this);
    layout()->addWidget(content);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    icon_ = new AppIconView(AppIconContent{"app.fill", WorkspaceAccent::indigo, std::nullopt, 42, std::nullopt}, content);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    textColumn_ = column;
    column->setSpacing(3);
    title_ = makeLabel<ElidedLabel>(content, 15, QFont::Bold);
    subtitle_ = makeLabel<ElidedLabel>(content, 11);
    version_ = makeLabel(content, 9, QFont::Medium);
    kind_ = new StatusPill(QString(), QColor(), std::nullopt, content);
    // Dot and text share one widget, so that they are hidden, measured and named for accessibility
    // together.
    status_ = new QWidget(content);
    auto* statusRow = new QHBoxLayout(status_);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    statusDot_ = plainLabel(status_);
    statusDot_->setFixedSize(6, 6);
    statusText_ = makeLabel(status_, 10, QFont::Medium);
    // Undoes the Ignored width from makeLabel. A layout counts such a label as zero wide, and the
    // size hint of status_ that placeStatusRow measures would cover just the dot and the gap.
    statusText_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    statusRow->addWidget(statusDot_);
    statusRow->addWidget(statusText_);
    // A plain QBoxLayout, because placeStatusRow turns its direction.
    statusLine_ = new QBoxLayout(QBoxLayout::LeftToRight);
    auto* statusLine = statusLine_;
    statusLine->setSpacing(8);
    statusLine->addWidget(kind_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    statusLine->addWidget(status_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    // Takes up the spare room, so that kind and status stay next to each other at the left.
    statusLine->addStretch(1);
    note_ = makeLabel(content, 10);
    column->addWidget(title_);
    column->addWidget(subtitle_);
    column->addWidget(version_);
    column->addLayout(statusLine);
    column->addWidget(note_);
    row->addLayout(column, 1);

    auto* actionColumn = new QVBoxLayout;
    actionColumn->setSpacing(10);
    menuButton_ = new QToolButton(content);
    menuButton_->setAutoRaise(true);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setFixedSize(28, 28);
    menuButton_->setFocusPolicy(Qt::StrongFocus);
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    menu_ = new QMenu(menuButton_);
    menuButton_->setMenu(menu_);
    // The signal comes before the menu appears, so the items show the state at opening and not
    // that of the last refresh.
    connect(menu_, &QMenu::aboutToShow, this, &EntryCard::fillMenu);
    launch_ = new QPushButton(content);
    launch_->setFlat(true);
    launch_->setFocusPolicy(Qt::StrongFocus);
    // A flat button's drawing shows no focus.
    new FocusRingOverlay(*launch_, 6);
    QFont launchFont = launch_->font();
    launchFont.setPixelSize(11);
    launchFont.setWeight(QFont::DemiBold);
    launch_->setFont(launchFont);
    // The callbacks are looked up in actions_ at the click, so setActions works after
    // construction, as EntryGrid needs. Calling an empty std::function throws, so the actions have
    // to be set before the card can be used.
    connect(launch_, &QPushButton::clicked, this, [this] {
        // A missing clone's launch button restores it.
        if (EntryCardState::of(entry_, store_).isCloneMissing) actions_.onRestoreClone();
        else actions_.onLaunch();
    });
    actionColumn->addWidget(menuButton_, 0, Qt::AlignHCenter);
    actionColumn->addWidget(launch_, 0, Qt::AlignHCenter);
    row->addLayout(actionColumn);

    auto& clones = store_.clones();
    // Refresh takes no argument: the card fills itself again whichever clone or application
    // changed, and the comparisons inside keep the cost of an unchanged card low.
    connect(&clones, &CloneStore::clonesChanged, this, &EntryCard::refresh);
    connect(&clones, &CloneStore::cloneChanged, this, &EntryCard::refresh);
    connect(&store_.applications(), &ApplicationStore::availableApplicationsChanged, this, &EntryCard::refresh);
    connect(&store_.applications(), &ApplicationStore::applicationResolutionsChanged, this, &EntryCard::refresh);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &EntryCard::refresh);
    // Has to come last, since it writes to the widgets created above.
    refresh();
}

void EntryCard::resizeEvent(QResizeEvent* event) {
    CardSurface::resizeEvent(event);
    placeStatusRow();
}

// Qt passes a resize to a widget's layout before it asks the event filters, so the text column
// already has its new width here. The event then goes on to the base class.
bool EntryCard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize) placeStatusRow();
    return CardSurface::eventFilter(watched, event);
}

// The status is tested with isVisibleTo, which ignores whether the card itself is on screen, so
// the needed width is also right before the card is first shown.
void EntryCard::placeStatusRow() {
    // A narrow card puts the status under the kind rather than over it.
    int needed = kind_->sizeHint().width() + statusLine_->spacing() + (status_->isVisibleTo(this) ? status_->sizeHint().width() : 0);
    // A width of 0 means that no layout has run yet, and the row stays horizontal. With a kind of
    // 70, a gap of 8 and a status of 62 the row needs 140: a column of 139 stacks the two, one of
    // 140 does not.
    int width = textColumn_->geometry().width();
    auto direction = width > 0 && width < needed ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (statusLine_->direction() != direction) statusLine_->setDirection(direction);
}

// EntryGrid hands reused cards their entry through here, often the one they already show, and an
// equal entry ends the call. Changes in the store do not depend on this path; they reach refresh
// through the signals.
void EntryCard::setEntry(WorkspaceEntry entry) {
    if (entry == entry_) return;
    entry_ = std::move(entry);
    refresh();
}

void EntryCard::refresh() {
    const EntryCardState state = EntryCardState::of(entry_, store_);
    const QString title = QString::fromStdString(entry_.title);
    const QColor text = palette().color(QPalette::Text);
    const QColor secondary = withOpacity(text, 0.6);
    // This and the other object names built from the title have to follow it when the card is
    // given another entry.
    setObjectName(QStringLiteral("workspace.entry.card.") + title);
    setAccessibleNameIfChanged(*this, title);
    const QString reorderHint = dashboardText(store_, "workspace.entry.reorder_hint"_key);
    if (accessibleDescription() != reorderHint) setAccessibleDescription(reorderHint);

    std::optional<CloneBadge> badge;
    if (state.linkedClone) badge = state.linkedClone->badge;
    // The side of 42 is also used in the constructor and for the EntryIcons that EntryGrid
    // creates, so the three belong together. The device pixel ratio is passed along so that the
    // image is sharp on a dense screen.
    icon_->setContent({entry_.symbolName.empty() ? "app.fill" : entry_.symbolName, entry_.accent,
                       icons_.icon(entry_, devicePixelRatioF()), 42, badge});

    title_->setFullText(title);
    title_->setObjectName(QStringLiteral("workspace.entry.title.") + title);
    setTextColour(*title_, state.isUnavailable ? Palette::destructive() : text);
    // An unavailable entry is marked by its red title and shows no subtitle, even if it has one.
    subtitle_->setVisible(!state.isUnavailable && !entry_.subtitle.empty());
    subtitle_->setFullText(QString::fromStdString(entry_.subtitle));
    setTextColour(*subtitle_, secondary);
    version_->setVisible(state.versionText.has_value());
    if (state.versionText) version_->setText(dashboardText(store_, "common.version"_key, {*state.versionText}));
    setTextColour(*version_, secondary);

    KindLook kind = kindLook(entry_.kind);
    kind_->setStatus(dashboardText(store_, kind.key), accentColor(kind.accent));
    kind_->setObjectName(QStringLiteral("workspace.entry.kind.") + title);
    setAccessibleNameIfChanged(*kind_, kind_->title());

    // The order of the tests decides, because the flags overlap. A missing clone that is being
    // restored has all three set and reads as restoring; without the restoration it reads as
    // missing rather than just unavailable. The launch state counts only for an entry that passes
    // those three.
    TextKey statusKey = "status.not_running"_key;
    QColor dot = secondary;
    if (state.isRestoring) statusKey = "clone.restore.restoring"_key, dot = Palette::warning();
    else if (state.isCloneMissing) statusKey = "clone.restore.missing"_key, dot = Palette::destructive();
    else if (state.isUnavailable) statusKey = "status.unavailable"_key, dot = Palette::destructive();
    else if (entry_.launchState == LaunchState::launching) statusKey = "status.launching"_key, dot = Palette::warning();
    else if (entry_.launchState == LaunchState::running) statusKey = "status.running"_key, dot = Palette::success();
    // A website has no status, though a website clone has one. Hiding it also takes its width out
    // of the sum in placeStatusRow.
    status_->setVisible(entry_.kind != WorkspaceEntryKind::website);
    status_->setObjectName(QStringLiteral("workspace.entry.status.") + title);
    statusText_->setText(dashboardText(store_, statusKey));
    setAccessibleNameIfChanged(*status_, statusText_->text());
    setTextColour(*statusText_, secondary);
    // The stored colour starts out invalid and so differs from any real one, which makes the first
    // refresh draw the dot.
    if (dot != statusDotColour_) {
        statusDotColour_ = dot;
        statusDot_->setPixmap(dotPixmap(dot, devicePixelRatioF()));
    }

    note_->setVisible(state.hasNote);
    // The trimmed text is for display; the entry keeps its note as written. hasNote guarantees
    // that there is a note to dereference.
    if (state.hasNote) note_->setText(QString::fromStdString(trimmed(*entry_.note)));
    setTextColour(*note_, secondary);

    setIconIfChanged(*menuButton_, cachedSymbolIcon("ellipsis", secondary));
    menuButton_->setObjectName(QStringLiteral("workspace.entry.menu.") + title);
    QString actionsText = dashboardText(store_, "workspace.entry.actions"_key, {entry_.title});
    // The accessible name doubles as the record of the text last set, so the tooltip has to be
    // handled before the next line updates that name. The other way round, the two would already
    // be equal and the tooltip would never be set.
    if (menuButton_->accessibleName() != actionsText) menuButton_->setToolTip(plainToolTip(actionsText));
    setAccessibleNameIfChanged(*menuButton_, actionsText);

    bool launching = entry_.launchState == LaunchState::launching;
    TextKey launchKey = "workspace.entry.launch"_key;
    // Restoring comes before missing, and missing before launching, so the label agrees with the
    // click handler, which restores a missing clone.
    if (state.isRestoring) launchKey = "clone.restore.restoring"_key;
    else if (launching || state.isCloneMissing) launchKey = state.isCloneMissing ? "clone.restore.action"_key : "status.launching"_key;
    else if (entry_.kind == WorkspaceEntryKind::website) launchKey = "workspace.entry.open"_key;
    launch_->setText(dashboardText(store_, launchKey));
    setIconIfChanged(*launch_, launching || state.isRestoring ? QIcon() : cachedSymbolIcon("play.fill", text));
    // A missing clone is unavailable too, yet its button stays enabled because it restores. A
    // clone that is neither ready nor missing has a disabled button, and so has any entry while it
    // is launching or being restored.
    launch_->setEnabled(!launching && !state.isRestoring && (!state.isUnavailable || state.isCloneMissing));
    launch_->setObjectName(state.isCloneMissing ? QStringLiteral("workspace.entry.restoreClone")
                                                : QStringLiteral("workspace.entry.launch.") + title);
    // Reads the button's text, so it has to follow setText.
    setAccessibleNameIfChanged(*launch_, launch_->text() + QStringLiteral(" ") + title);
    // Room for glyphs of a fallback font, which the hint does not measure.
    launch_->setMinimumWidth(launch_->sizeHint().width() + 2 * launch_->fontMetrics().height());
    // Comes after the kind, the status text and the status's visibility are set, as it measures
    // them.
    placeStatusRow();
}

// Builds the menu from nothing at each opening. Clearing deletes the actions the menu owns, and
// their connections go with them, so nothing piles up.
void EntryCard::fillMenu() {
    menu_->clear();
    const EntryCardState state = EntryCardState::of(entry_, store_);
    const QColor text = palette().color(QPalette::Text);
    // Takes the callback by value and moves it into the connection, since the parameter is gone by
    // the time the item is chosen. A null identifier leaves the item without an object name.
    auto add = [&](TextKey key, const char* symbol, const char* identifier, std::function<void()> action, bool disabled) {
        QAction* item = menu_->addAction(symbolIcon(symbol, text), dashboardText(store_, key));
        if (identifier) item->setObjectName(QString::fromLatin1(identifier));
        item->setEnabled(!disabled);
        connect(item, &QAction::triggered, this, [action = std::move(action)] { action(); });
        return item;
    };
    TextKey noteKey = state.hasNote ? "common.edit_note"_key : "common.add_note"_key;
    // Ends the menu of each kind below, set apart by a separator and marked by the destructive
    // colour of its icon.
    auto addRemove = [&](bool disabled) {
        menu_->addSeparator();
        QAction* remove = menu_->addAction(symbolIcon("trash", Palette::destructive()), dashboardText(store_, "workspace.entry.remove"_key));
        remove->setObjectName(QStringLiteral("workspace.entry.remove"));
        remove->setEnabled(!disabled);
        connect(remove, &QAction::triggered, this, [this] { actions_.onRemove(); });
    };
    switch (entry_.kind) {
        // Relinking is offered while the application is unavailable, provided the store still
        // knows it and locates it by a security-scoped bookmark. It is the one item here that
        // exists because of the unavailability, so it is enabled where revealing and cloning are
        // not.
        case WorkspaceEntryKind::originalApplication: {
            if (store_.canCloneApps())
                add("workspace.entry.create_clone"_key, "square.on.square", "workspace.entry.createClone", actions_.onCreateClone,
                    state.isUnavailable);
            add("common.reveal_in_finder"_key, "folder", "workspace.entry.reveal", actions_.onRevealInFinder, state.isUnavailable);
            if (state.linkedApplication &&
                std::holds_alternative<ApplicationLocator::SecurityScopedBookmark>(state.linkedApplication->locator.value) &&
                state.isUnavailable)
                add("workspace.entry.relink"_key, "arrow.triangle.2.circlepath", nullptr, [this] { relinkApplication(); }, false);
            add(noteKey, "note.text", "workspace.entry.note", actions_.onEditNote, false);
            addRemove(false);
            break;
        }
        // Restoring is offered for a missing clone, as on the launch button, and disabled once
        // under way. Editing needs a clone that is ready, and removal has to wait until a
        // restoration has ended.
        case WorkspaceEntryKind::clone:
            if (state.isCloneMissing)
                add("clone.restore.action"_key, "arrow.clockwise", "workspace.entry.restoreClone.menu", actions_.onRestoreClone,
                    state.isRestoring);
            add("common.edit_clone"_key, "square.and.pencil", "workspace.entry.editClone", [this] { beginCloneEdit(); },
                state.isUnavailable);
            add(noteKey, "note.text", "workspace.entry.note", actions_.onEditNote, false);
            addRemove(state.isRestoring);
            break;
        case WorkspaceEntryKind::website:
            if (websiteClonesSupported(store_))
                add("workspace.entry.create_clone"_key, "person.crop.rectangle.stack", "workspace.entry.createWebsiteClone",
                    actions_.onCreateWebsiteClone, false);
            add("workspace.entry.edit_website"_key, "square.and.pencil", "workspace.entry.editWebsite", actions_.onEditWebsite, false);
            add(noteKey, "note.text", "workspace.entry.note", actions_.onEditNote, false);
            addRemove(false);
            break;
        case WorkspaceEntryKind::websiteClone:
            add(noteKey, "note.text", "workspace.entry.note", actions_.onEditNote, false);
            addRemove(false);
            break;
    }
}

// A refusal by the store is reported as a toast; success needs nothing more here.
void EntryCard::relinkApplication() {
    if (!store_.applications().relocateApplication(entry_.id))
        store_.setToast(Toast::failure(store_.localizedText("toast.relink_failed"_key)));
}

// The edit callback runs only if the helper reports ready; otherwise the request ends here.
// EntryGrid makes the same check before it creates an application clone.
void EntryCard::beginCloneEdit() {
    if (store_.helper().ensureHelperReady()) actions_.onEditClone();
}

}  // namespace velmar::app
