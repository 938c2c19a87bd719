/*
 * Builds the card of one clone once and fills it again on every change. The constructor creates
 * the child widgets without their row's texts and ends in refresh(), which reads the row, the
 * store and the page and writes texts, icons, visibility, enabled states and object names.
 * setRow() swaps the row and runs the same refresh, so nothing from the old row has to be cleared
 * by hand. The buttons hand the row's current clone to the page, which does the work. A custom
 * picture that is not read yet is awaited through the page, which later calls refreshIcon() alone.
 */
#include "app/screens/clonelibrary/CloneLibraryCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/kit/AppIconView.h"
#include "app/kit/Palette.h"
#include "app/kit/ElidedLabel.h"
#include "app/kit/PlainText.h"
#include "app/kit/StatusPill.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/CloneIconAssetRepository.h"
#include "app/model/QtText.h"
#include "app/screens/clonelibrary/CloneIconCache.h"
#include "app/screens/clonelibrary/CloneLibraryPage.h"
#include "app/screens/clonelibrary/CloneScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

using State = CloneInstallationState;

QFont cardFont(double points, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

// Strong focus lets the icon-only buttons be reached by Tab as well as by click.
QToolButton* actionButton() {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

// Derives the dimmed colour from the label's own text colour, so it is based on the palette in
// force when the card is built. The palette is a copy and has to be set back on the label to take
// effect.
void setSecondary(QLabel& label, double opacity) {
    auto palette = label.palette();
    palette.setColor(QPalette::WindowText, withOpacity(palette.color(QPalette::WindowText), opacity));
    label.setPalette(palette);
}

// What the status pill shows for one state. The title is a key and not a text, so that each
// refresh translates it into the current language.
struct StatusLook {
    TextKey title;
    QColor colour;
    const char* symbol;
};

// The default covers ready and also unavailable. The latter's "ready" look is never seen, because
// refreshStatus() hides the pill for an unavailable clone.
StatusLook installationStatusLabel(State state) {
    switch (state) {
        case State::creating: return {"clone.status.creating"_key, Palette::brandDeep(), "hourglass"};
        case State::updating: return {"clone.status.updating"_key, Palette::warning(), "arrow.triangle.2.circlepath"};
        case State::deleting: return {"common.deleting"_key, Palette::warning(), "trash"};
        default: return {"common.ready"_key, Palette::success(), "checkmark.circle.fill"};
    }
}

// A ready clone that is opening or runs says so in the words its workspace entries use: the
// store's one run state of the clone, not the installation's "Ready".
StatusLook statusLabel(const CloneProfile& clone) {
    // The run state counts only once the installation is ready: a clone that is being updated
    // while its status is running still says "updating".
    if (clone.installationState == State::ready) {
        if (clone.status == CloneStatus::launching) return {"status.launching"_key, Palette::warning(), "hourglass"};
        if (clone.status == CloneStatus::running) return {"status.running"_key, Palette::success(), "play.fill"};
    }
    return installationStatusLabel(clone.installationState);
}

// An empty configured folder means that none was set, and the store's default directory is used
// instead.
std::filesystem::path cloneIconsFolder(const VelmarStore& store) {
    const auto& folder = store.services().cloneIconsFolder;
    return folder.empty() ? CloneStore::cloneIconsDirectory() : folder;
}

}  // namespace

// The row is moved into row_ before any widget is made. refresh() has to come last, since it
// writes through the child pointers that makeDetails() and makeControls() set.
CloneLibraryCard::CloneLibraryCard(CloneLibraryPage& page, CloneRow row, QWidget* parent)
    : CardSurface(10, parent), page_(page), row_(std::move(row)) {
    // The page's grid paints the shadow: an icon arriving repaints only the icon.
    setShadowPaintedByContainer();
    setMinimumHeight(64 + 20);
    auto* body = new QWidget;
    layout()->addWidget(body);
    auto* columns = new QHBoxLayout(body);
    columns->setContentsMargins(5, 0, 5, 0);
    columns->setSpacing(14);
    // A plain placeholder; the refresh at the end of this constructor already replaces its
    // content.
    icon_ = new AppIconView(AppIconContent{"app.fill", WorkspaceAccent::indigo, std::nullopt, 54, std::nullopt});
    columns->addWidget(icon_);
    // The stretch of 1 gives all spare width to the texts, while the icon and the controls keep
    // their own.
    columns->addWidget(makeDetails(), 1);
    columns->addWidget(makeControls());
    refresh();
}

// Builds the text column: name, relink button, origin and identifier. Their texts and the relink
// button's visibility are left to refresh().
QWidget* CloneLibraryCard::makeDetails() {
    auto* details = new QWidget;
    auto* column = new QVBoxLayout(details);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    name_ = new ElidedLabel;
    name_->setFont(cardFont(14, QFont::Bold));
    // A small minimum lets a long name shrink and be elided instead of widening the card.
    name_->setMinimumWidth(40);
    column->addWidget(name_);
    relink_ = new QPushButton;
    relink_->setFlat(true);
    relink_->setFont(cardFont(10));
    relink_->setCursor(Qt::PointingHandCursor);
    relink_->setStyleSheet(QStringLiteral("text-align: left; padding: 0;"));
    // The handler reads row_ when clicked, not when connected, so after setRow() it acts on the
    // new row's clone. The other buttons work the same way.
    connect(relink_, &QPushButton::clicked, this, [this] { page_.relinkSourceApplication(row_.clone); });
    column->addWidget(relink_, 0, Qt::AlignLeft);
    origin_ = plainLabel();
    origin_->setFont(cardFont(10));
    // The ignored horizontal policy keeps a long application name or version from setting the
    // card's width.
    origin_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setSecondary(*origin_, 0.6);
    column->addWidget(origin_);
    shortID_ = plainLabel();
    QFont mono = cardFont(9);
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    shortID_->setFont(mono);
    shortID_->setWordWrap(true);
    setSecondary(*shortID_, 0.45);
    column->addWidget(shortID_);
    return details;
}

// Builds the four alternative status elements one under the other, then the row of action buttons.
// All four exist from the start; refreshStatus() makes exactly one of them visible, and a hidden
// widget takes no room in the layout.
QWidget* CloneLibraryCard::makeControls() {
    auto* controls = new QWidget;
    auto* column = new QVBoxLayout(controls);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    restoring_ = new QWidget;
    auto* restoringColumn = new QVBoxLayout(restoring_);
    restoringColumn->setContentsMargins(0, 0, 0, 0);
    restoringColumn->setSpacing(5);
    restoringLabel_ = plainLabel();
    restoringLabel_->setFont(cardFont(10, QFont::DemiBold));
    auto orange = restoringLabel_->palette();
    orange.setColor(QPalette::WindowText, Palette::warning());
    restoringLabel_->setPalette(orange);
    restorationProgress_ = new QProgressBar;
    restorationProgress_->setFixedWidth(72);
    restorationProgress_->setTextVisible(false);
    restorationProgress_->setMaximumHeight(6);
    restoringColumn->addWidget(restoringLabel_, 0, Qt::AlignRight);
    restoringColumn->addWidget(restorationProgress_, 0, Qt::AlignRight);
    column->addWidget(restoring_, 0, Qt::AlignRight);

    restorePrompt_ = new QWidget;
    auto* promptColumn = new QVBoxLayout(restorePrompt_);
    promptColumn->setContentsMargins(0, 0, 0, 0);
    promptColumn->setSpacing(5);
    missingPill_ = new StatusPill({}, Palette::destructive(), "exclamationmark.triangle.fill");
    restore_ = new QPushButton;
    restore_->setFlat(true);
    restore_->setFont(cardFont(11, QFont::DemiBold));
    restore_->setIcon(symbolIcon("arrow.clockwise", palette().color(QPalette::ButtonText)));
    connect(restore_, &QPushButton::clicked, this, [this] { page_.restoreClone(row_.clone); });
    promptColumn->addWidget(missingPill_, 0, Qt::AlignRight);
    promptColumn->addWidget(restore_, 0, Qt::AlignRight);
    column->addWidget(restorePrompt_, 0, Qt::AlignRight);

    upgrade_ = new QToolButton;
    upgrade_->setAutoRaise(true);
    // The pill is a child of the button and only gives it its look. Without the mouse attribute it
    // would take the clicks itself and the button would never fire.
    upgradePill_ = new StatusPill({}, Palette::warning(), "arrow.up.circle.fill", upgrade_);
    upgradePill_->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(upgrade_, &QToolButton::clicked, this, [this] {
        // The offer is looked up again at the click, as it may have changed or gone since the card
        // was drawn. Without one the click does nothing.
        if (auto offered = page_.store().clones().availableContentUpgrade(row_.clone.id)) page_.requestContentUpgrade(*offered);
    });
    column->addWidget(upgrade_, 0, Qt::AlignRight);

    statusPill_ = new StatusPill({}, Palette::success());
    column->addWidget(statusPill_, 0, Qt::AlignRight);
    operationProgress_ = new QProgressBar;
    // Progress bars count in whole numbers, so a fraction from 0 to 1 is scaled by 1000: 0.25
    // becomes 250.
    operationProgress_->setRange(0, 1000);
    operationProgress_->setFixedWidth(72);
    operationProgress_->setMaximumHeight(6);
    operationProgress_->setTextVisible(false);
    column->addWidget(operationProgress_, 0, Qt::AlignRight);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(14);
    launch_ = actionButton();
    edit_ = actionButton();
    delete_ = actionButton();
    connect(launch_, &QToolButton::clicked, this, [this] { page_.launch(row_.clone); });
    connect(edit_, &QToolButton::clicked, this, [this] { page_.beginCloneEdit(row_.clone); });
    connect(delete_, &QToolButton::clicked, this, [this] { page_.beginCloneDeletion(row_.clone); });
    actions->addWidget(launch_);
    actions->addWidget(edit_);
    actions->addWidget(delete_);
    column->addLayout(actions);
    column->setAlignment(actions, Qt::AlignRight);
    return controls;
}

void CloneLibraryCard::setRow(CloneRow row) {
    row_ = std::move(row);
    refresh();
}

// Brings the whole card in line with the row, the store and the page. It can be called at any time
// and as often as needed, as it only overwrites what the widgets show.
void CloneLibraryCard::refresh() {
    const auto& clone = row_.clone;
    auto& store = page_.store();
    auto text = ScreenText::of(store);
    setIdentifiers();

    refreshIcon();

    name_->setFullText(qText(clone.name));
    name_->setToolTip(plainToolTip(qText(clone.name)));
    relink_->setText(text("clone_adoption.source_missing"_key));
    // The relink button shows only while the store lists the clone's source application among the
    // unavailable ones.
    relink_->setVisible(store.applications().unavailableApplicationIDs().contains(clone.sourceApplicationID));
    origin_->setText(qText(clone.sourceApplicationName) + QStringLiteral(" · ") + qText(clone.version));
    shortID_->setText(text("clone_deletion.clone_id_value"_key, {clone.shortID}));
    refreshStatus();
    refreshActions();
    setAccessibleName(qText(clone.name));
}

// Gives the path of the custom picture, or nothing when the clone is not in custom mode, names no
// asset, or the repository yields no path for that name. refreshIcon() then falls back to an icon
// from the store.
std::optional<std::filesystem::path> CloneLibraryCard::customIconPath() const {
    const auto& clone = row_.clone;
    if (clone.iconMode != CloneIconMode::custom || !clone.customIconAssetName) return std::nullopt;
    auto path = CloneIconAssetRepository{cloneIconsFolder(page_.store())}.assetURL(*clone.customIconAssetName);
    if (!path) return std::nullopt;
    return *path;
}

// Chooses the picture by mode: a custom clone takes its own picture from the page's cache, or its
// source's icon when there is none; any other clone takes the store's icon for the clone itself.
void CloneLibraryCard::refreshIcon() {
    const auto& clone = row_.clone;
    auto& clones = page_.store().clones();
    std::optional<QImage> image;
    auto path = customIconPath();
    iconPath_ = path ? QString::fromStdString(path->string()) : QString();
    if (path) {
        image = page_.iconCache().image(*path);
        // Until the picture is read, the source application's icon stands in.
        if (!image) {
            // Registers for the picture's arrival. The page then calls refreshIcon() again, and
            // that second pass finds the image in the cache.
            page_.awaitIcon(iconPath_, this);
            image = clones.cloneIcon(clone.sourceApplicationID);
        }
    } else {
        // A custom clone without its picture shows its source's icon, read by the store already.
        image = clones.cloneIcon(clone.iconMode == CloneIconMode::custom ? clone.sourceApplicationID : clone.id);
    }
    // The badge is passed on in badge mode only, so one left in the profile from another mode does
    // not show. The size of 54 matches the one the page sizes its icon cache for.
    icon_->setContent(AppIconContent{"app.fill", WorkspaceAccent::indigo, std::move(image), 54,
                                     clone.iconMode == CloneIconMode::badge ? clone.badge : std::nullopt});
}

// The names contain the clone's short identifier and so must be set again with each row. The
// delete button is absent here because its name depends on the state too; refreshActions() sets
// it.
void CloneLibraryCard::setIdentifiers() {
    const auto& id = qText(row_.clone.shortID);
    setObjectName(QStringLiteral("clone.card.") + id);
    restoring_->setObjectName(QStringLiteral("clone.restore.status.") + id);
    restore_->setObjectName(QStringLiteral("clone.restore.") + id);
    upgrade_->setObjectName(QStringLiteral("clone.upgrade.") + id);
    statusPill_->setObjectName(QStringLiteral("clone.status.") + id);
    relink_->setObjectName(QStringLiteral("clone.relink.") + id);
    launch_->setObjectName(QStringLiteral("clone.launch.") + id);
    edit_->setObjectName(QStringLiteral("clone.edit.") + id);
}

// Picks the one status element by rank: a pending restoration (0), a missing clone (1), an offered
// upgrade (2), else the plain state (3). An unavailable clone with a pending restoration therefore
// shows the restoration and not the restore button. The upgrade is looked up only when the first
// two do not apply.
void CloneLibraryCard::refreshStatus() {
    const auto& clone = row_.clone;
    auto& store = page_.store();
    auto text = ScreenText::of(store);
    std::optional<CloneContentUpgrade> upgrade;
    int shown = 3;
    if (clone.pendingRestoration)
        shown = 0;
    else if (clone.installationState == State::unavailable)
        shown = 1;
    else if ((upgrade = store.clones().availableContentUpgrade(clone.id)))
        shown = 2;
    restoring_->setVisible(shown == 0);
    restorePrompt_->setVisible(shown == 1);
    upgrade_->setVisible(shown == 2);
    statusPill_->setVisible(shown == 3);

    restoringLabel_->setText(text("clone.restore.restoring"_key));
    const auto& progress = row_.progress;
    // The order of the tests matters: shown being 0 guarantees that pendingRestoration has a value
    // before it is read. Progress of a different operation on the same clone must not move this
    // bar.
    bool determinate = shown == 0 && progress && progress->operationID == clone.pendingRestoration->operationID;
    // A range of 0 to 0 makes Qt draw a busy bar, for a restoration whose progress is not known.
    restorationProgress_->setRange(0, determinate ? 1000 : 0);
    if (determinate) restorationProgress_->setValue(int(progress->fractionCompleted * 1000));
    restoring_->setAccessibleName(restoringLabel_->text());

    missingPill_->setStatus(text("clone.restore.missing"_key), Palette::destructive(), "exclamationmark.triangle.fill");
    restore_->setText(text("clone.restore.action"_key));
    restore_->setToolTip(text("clone.restore.data_preserved"_key));
    restore_->setAccessibleName(restore_->text());
    // Stays disabled from the press until the page has its answer, since the page refreshes the
    // card at both ends.
    restore_->setEnabled(!page_.isRestoring(clone.id));

    upgradePill_->setStatus(text("clone.upgrade.action"_key), Palette::warning(), "arrow.up.circle.fill");
    // The pill lies in no layout, so it and the button around it are sized by hand, after the text
    // is set: another language gives another width.
    upgradePill_->adjustSize();
    upgrade_->setFixedSize(upgradePill_->sizeHint());
    upgrade_->setAccessibleName(upgradePill_->title());

    // The row carries the progress of the daemon operation working on this clone.
    bool working = shown == 3 && row_.progress &&
                   (clone.installationState == State::creating || clone.installationState == State::updating);
    // The bar accompanies the pill while a clone is created or updated. A deletion shows its pill
    // alone, even if the row carries progress.
    operationProgress_->setVisible(working);
    if (working) operationProgress_->setValue(int(row_.progress->fractionCompleted * 1000));
    operationProgress_->setObjectName(QStringLiteral("clone.progress.") + qText(clone.shortID));

    auto look = statusLabel(clone);
    statusPill_->setStatus(text(look.title), look.colour, look.symbol);
    statusPill_->setAccessibleName(statusPill_->title());
}

// Sets icon, enabled state, tooltip and accessible name of the three buttons. They show no text,
// so each tooltip doubles as the name for assistive tools.
void CloneLibraryCard::refreshActions() {
    const auto& clone = row_.clone;
    auto text = ScreenText::of(page_.store());
    auto foreground = palette().color(QPalette::ButtonText);
    bool launching = clone.status == CloneStatus::launching;
    launch_->setIcon(symbolIcon(launching ? "hourglass" : "play.fill", foreground));
    // Only a launch under way blocks the button; a clone that already runs can be launched again.
    launch_->setEnabled(clone.installationState == State::ready && !launching);
    launch_->setToolTip(text("clone_library.action.launch_help"_key));
    launch_->setAccessibleName(launch_->toolTip());
    edit_->setIcon(symbolIcon("square.and.pencil", foreground));
    edit_->setEnabled(clone.installationState == State::ready);
    edit_->setToolTip(text("clone_library.action.edit_help"_key));
    edit_->setAccessibleName(edit_->toolTip());
    bool deleting = clone.installationState == State::deleting;
    const auto& id = qText(clone.shortID);
    // For a clone already being deleted the button turns into a retry, with its own name, icon and
    // tooltip, and stays usable.
    delete_->setObjectName((deleting ? QStringLiteral("clone.retryDelete.") : QStringLiteral("clone.delete.")) + id);
    delete_->setIcon(symbolIcon(deleting ? "arrow.clockwise" : "trash", deleting ? foreground : Palette::destructive()));
    // Creating and updating block a deletion, while a missing clone can still be deleted. An
    // inspection that runs for one clone blocks the button on every card.
    delete_->setEnabled(clone.installationState != State::creating && clone.installationState != State::updating &&
                        !page_.isInspectingCloneDeletion());
    delete_->setToolTip(text(deleting ? "clone_library.action.retry_delete"_key : "common.delete_clone"_key));
    delete_->setAccessibleName(delete_->toolTip());
}

}  // namespace velmar::app
