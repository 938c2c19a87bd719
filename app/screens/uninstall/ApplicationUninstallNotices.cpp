/*
 * Stacks the warning boxes of the uninstall sheet in one column and shows those that the plan and
 * the store's uninstall state call for. The constructor builds each box once and leaves its labels
 * and buttons without text; `refresh` then sets texts and visibility together. It therefore has to
 * run before the first showing and again after a change of plan, state or language. The quit and
 * authorize buttons only emit signals, so the work behind them belongs to whoever connects to
 * those. With no box to show, the whole widget hides itself.
 */
#include "app/screens/uninstall/ApplicationUninstallNotices.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/FeedbackLink.h"
#include "app/kit/Palette.h"
#include "app/model/QtText.h"
#include "app/screens/uninstall/PackageOriginText.h"
#include "app/screens/uninstall/UninstallPanels.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

// The order of the `addWidget` calls is the order on screen, whatever order `refresh` handles the
// boxes in. Each box has this widget as its parent, so Qt deletes it along with the widget. The
// store is held by reference and must outlive it.
ApplicationUninstallNotices::ApplicationUninstallNotices(VelmarStore& store, QWidget* parent)
    : QWidget(parent), store_(store) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(makeRunningNotice());
    // Only this note asks for a third label, which lists the clones' names under the detail.
    clones_ = makeNote("square.on.square", "applicationUninstall.clones", clonesTitle_, clonesDetail_, &cloneNames_);
    column->addWidget(clones_);
    possiblyRunning_ = makeNote("app.badge.questionmark", "applicationUninstall.possiblyRunning", possiblyRunningTitle_,
                                possiblyRunningDetail_);
    column->addWidget(possiblyRunning_);
    xcode_ = makeNote("externaldrive.badge.questionmark", "applicationUninstall.xcodeData", xcodeTitle_, xcodeDetail_);
    column->addWidget(xcode_);
    package_ = makeNote("lock.shield", "applicationUninstall.packageManager", packageTitle_, packageDetail_);
    column->addWidget(package_);
    column->addWidget(makeDiskAccessNotice());
    column->addWidget(makeErrorNotice());
}

// Sets `running_`, `runningTitle_` and `quit_`, which `refresh` uses without a null check, so this
// has to run in the constructor.
QWidget* ApplicationUninstallNotices::makeRunningNotice() {
    running_ = new UninstallWarningBox(0.07, this);
    running_->setObjectName(QStringLiteral("applicationUninstall.running"));
    auto* row = new QHBoxLayout(running_);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(uninstallSymbolLabel("clock.arrow.circlepath", Palette::warning(), 16, running_));
    runningTitle_ = makeUninstallLabel(11, QFont::DemiBold, running_);
    // The stretch gives the title the spare width and so keeps the button at the right edge.
    row->addWidget(runningTitle_, 1);
    quit_ = new QPushButton(running_);
    quit_->setObjectName(QStringLiteral("applicationUninstall.quitApplication"));
    // In a dialog a push button is an auto-default button unless told otherwise, and the Enter key
    // could then press it.
    quit_->setAutoDefault(false);
    // Signal connected to signal: the click is passed on and nothing is quit here.
    connect(quit_, &QPushButton::clicked, this, &ApplicationUninstallNotices::quitAndUninstallRequested);
    row->addWidget(quit_);
    return running_;
}

// Builds a box with a symbol and a text column, and hands its labels back through the parameters:
// `title` and `detail` are references to the caller's member pointers, and `third` is the address
// of one, or null for a note without it. The caller keeps the returned box itself, since `refresh`
// needs it to show or hide the note.
QWidget* ApplicationUninstallNotices::makeNote(const char* symbol, const char* name, QLabel*& title, QLabel*& detail,
                                               QLabel** third) {
    auto* box = new UninstallWarningBox(0.07, this);
    box->setObjectName(QString::fromLatin1(name));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(uninstallSymbolLabel(symbol, Palette::warning(), 16, box), 0, Qt::AlignTop);
    // Created without a parent; `addLayout` below hands it over to the row. The labels in it
    // belong to the box.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title = makeUninstallLabel(11, QFont::DemiBold, box);
    detail = makeUninstallLabel(10, QFont::Normal, box);
    detail->setForegroundRole(QPalette::PlaceholderText);
    detail->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(detail);
    // The third label's object name derives from the box's: "applicationUninstall.clones" gives
    // "applicationUninstall.clones.names".
    if (third) {
        *third = makeUninstallLabel(9, QFont::Normal, box);
        (*third)->setObjectName(QString::fromLatin1(name) + QStringLiteral(".names"));
        (*third)->setWordWrap(true);
        (*third)->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(*third);
    }
    row->addLayout(texts, 1);
    return box;
}

// Differs from `makeNote` in having a button below the texts, hence the outer column with the
// symbol and texts as its first row and the button as its second.
QWidget* ApplicationUninstallNotices::makeDiskAccessNotice() {
    diskAccess_ = new UninstallWarningBox(0.08, this);
    diskAccess_->setObjectName(QStringLiteral("applicationUninstall.diskAccessNotice"));
    auto* column = new QVBoxLayout(diskAccess_);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(uninstallSymbolLabel("lock.shield", Palette::warning(), 16, diskAccess_), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    diskAccessTitle_ = makeUninstallLabel(11, QFont::DemiBold, diskAccess_);
    diskAccessDetail_ = makeUninstallLabel(10, QFont::Normal, diskAccess_);
    diskAccessDetail_->setWordWrap(true);
    diskAccessDetail_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(diskAccessTitle_);
    texts->addWidget(diskAccessDetail_);
    row->addLayout(texts, 1);
    column->addLayout(row);
    authorize_ = new QPushButton(diskAccess_);
    authorize_->setObjectName(QStringLiteral("applicationUninstall.openAuthorizationGuide"));
    authorize_->setAutoDefault(false);
    connect(authorize_, &QPushButton::clicked, this, &ApplicationUninstallNotices::authorizationGuideRequested);
    auto* authorizeRow = new QHBoxLayout;
    // The left margin moves the button in from the symbol's edge, toward the texts it belongs to.
    authorizeRow->setContentsMargins(28, 0, 0, 0);
    authorizeRow->addWidget(authorize_);
    // Takes up the rest of the row, so the button stays at the left and is not spread over the
    // full width.
    authorizeRow->addStretch(1);
    column->addLayout(authorizeRow);
    return diskAccess_;
}

QWidget* ApplicationUninstallNotices::makeErrorNotice() {
    error_ = new UninstallWarningBox(0.08, this);
    error_->setObjectName(QStringLiteral("applicationUninstall.error"));
    auto* row = new QHBoxLayout(error_);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    row->addWidget(uninstallSymbolLabel("exclamationmark.triangle", Palette::warning(), 16, error_), 0, Qt::AlignTop);
    errorMessage_ = makeUninstallLabel(11, QFont::Medium, error_);
    errorMessage_->setObjectName(QStringLiteral("applicationUninstall.error.message"));
    errorMessage_->setWordWrap(true);
    // By default a `QLabel` guesses the format, and a message containing something like "<b>"
    // could be rendered as rich text. Plain text shows it as written.
    errorMessage_->setTextFormat(Qt::PlainText);
    // Lets the user select the message by mouse or keyboard and copy it.
    errorMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    row->addWidget(errorMessage_, 1);
    feedback_ = makeUninstallFeedbackLink(store_, "application_uninstall_failed", error_);
    row->addWidget(feedback_, 0, Qt::AlignTop);
    return error_;
}

// Sets every text on each call, also in boxes that stay hidden, so a box that appears later has no
// wording from an earlier language or plan. `plan` is only read during the call; no reference to
// it is kept.
void ApplicationUninstallNotices::refresh(const protocol::InspectApplicationUninstallResponse& plan,
                                          bool requiresDiskAccess) {
    const auto& uninstall = store_.uninstall();
    const auto& application = plan.application;
    running_->setVisible(plan.isApplicationRunning);
    runningTitle_->setText(uninstallText(store_, "application_uninstall.running.title"_key));
    quit_->setText(uninstallText(store_, uninstall.isQuittingApplicationForUninstall() ? "application_uninstall.running.quitting_action"_key
                                                                                       : "application_uninstall.running.quit_action"_key));
    // Goes with the label chosen above: while quitting is under way the button says so and takes
    // no second click.
    quit_->setEnabled(!uninstall.isQuittingApplicationForUninstall());

    // Processes Velmar cannot tell apart are never quit: the user is asked to, once the ones it
    // can tell (which the running notice quits) are gone.
    possiblyRunning_->setVisible(plan.isApplicationPossiblyRunning && !plan.isApplicationRunning);
    possiblyRunningTitle_->setText(uninstallText(store_, "application_uninstall.possibly_running.title"_key));
    // The localized name comes first, and the plan's own display name stands in when there is
    // none.
    possiblyRunningDetail_->setText(uninstallText(store_, "application_uninstall.possibly_running.detail"_key,
                                                  {uninstall.applicationUninstallLocalizedDisplayName().value_or(
                                                      application.displayName)}));

    // Clones are looked up by bundle identifier, and an empty result hides the note.
    auto clones = uninstall.clonesOfApplication(application.bundleIdentifier);
    clones_->setVisible(!clones.empty());
    clonesTitle_->setText(uninstallText(store_, "application_uninstall.clones_retained.title"_key));
    clonesDetail_->setText(uninstallText(store_, "application_uninstall.clones_retained.detail"_key));
    QStringList names;
    for (const auto& clone : clones) names << qText(clone.name);
    // U+3001 is the ideographic comma, used in every language here: "A" and "B" read "A、B".
    cloneNames_->setText(names.join(QChar(0x3001)));

    // `compare` returns 0 for equal strings. The whole identifier has to match, in upper or lower
    // case, so one with a further suffix does not bring up the note.
    xcode_->setVisible(QString::fromStdString(application.bundleIdentifier).compare(QStringLiteral("com.apple.dt.Xcode"),
                                                                                     Qt::CaseInsensitive) == 0);
    // The store's name, used in the Xcode and disk access details; not to be confused with
    // `application.displayName`, the name in the plan.
    auto displayName = store_.applicationDisplayName();
    xcodeTitle_->setText(uninstallText(store_, "application_uninstall.xcode_custom_data.title"_key));
    xcodeDetail_->setText(uninstallText(store_, "application_uninstall.xcode_custom_data.detail"_key, {displayName}));

    // Without a target there is no origin to describe, so there is no package note.
    // `packageNoteTexts` may also return none; otherwise the pair holds the title first and the
    // detail second.
    const auto& target = uninstall.applicationUninstallTargetContext();
    auto packageNote =
        target ? packageNoteTexts(store_, target->candidate.origin, uninstall.applicationUninstallPackageSet(),
                                  uninstall.applicationsRemovedAlong())
               : std::nullopt;
    package_->setVisible(packageNote.has_value());
    // Cleared when there is no note, so the hidden labels keep nothing from an earlier target.
    packageTitle_->setText(packageNote ? packageNote->first : QString());
    packageDetail_->setText(packageNote ? packageNote->second : QString());

    // The caller decides this one; neither the plan nor the store is asked here.
    diskAccess_->setVisible(requiresDiskAccess);
    diskAccessTitle_->setText(uninstallText(store_, "application_uninstall.disk_access.title"_key));
    diskAccessDetail_->setText(uninstallText(store_, "application_uninstall.disk_access.detail"_key, {displayName}));
    authorize_->setText(uninstallText(store_, "common.authorize_cleanup_component"_key));

    const auto& message = uninstall.applicationUninstallErrorMessage();
    error_->setVisible(message.has_value());
    errorMessage_->setText(message ? qText(*message) : QString());
    relabelUninstallFeedbackLink(*feedback_, store_);

    // Without a notice the box takes no room, not even the spacing around it.
    bool anyShown = false;
    // `isHidden` reads each box's own flag, as set above. `isVisible` would also be false while
    // this widget or a parent is hidden, so once hidden this widget would never come back. A new
    // notice must join this list, or it stays unseen when it is the only one.
    for (auto* notice : {running_, possiblyRunning_, clones_, xcode_, package_, diskAccess_, error_})
        anyShown = anyShown || !notice->isHidden();
    // Has to come after every `setVisible` above, because it sums up their result.
    setVisible(anyShown);
}

}  // namespace velmar::app
