/*
 * Asks the user to confirm a clone's deletion, listing the items that go with it, their sizes and
 * the total. The inspection is laid out once in the constructor; after that only the busy look and
 * the alert change. The buttons run the owner's callbacks through submit(), and both submit() and
 * setDeleting() record their flag and call refresh(), which shows what isBusy() answers. The owner
 * closes the sheet, as cancelling here only calls onCancel. setAlert() lays a message box over the
 * sheet, and alertDismissed tells the owner that the user has closed it.
 */
#include "app/screens/clonelibrary/CloneDeletionConfirmation.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/kit/Divider.h"
#include "app/kit/PlainText.h"
#include "app/model/CountText.h"
#include "app/kit/ButtonStyles.h"
#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"

namespace velmar::app {
namespace {

using protocol::CloneDeletionItemKind;
using protocol::CloneDeletionItemSizeState;

QFont sheetFont(double points, QFont::Weight weight = QFont::Normal) {
    QFont result;
    result.setPointSizeF(points);
    result.setWeight(weight);
    return result;
}

// The sheet's own text colour at 60 percent, read when a label is built, so it suits light and
// dark palettes alike.
QColor secondaryText(const QWidget& widget) { return withOpacity(widget.palette().color(QPalette::WindowText), 0.6); }

void setTextColour(QLabel& label, const QColor& colour) {
    auto palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

}  // namespace

CloneDeletionConfirmation::CloneDeletionConfirmation(CloneDeletionInspection inspection, ScreenText text,
                                                     bool isDeleting, Callbacks callbacks, QWidget* parent)
    : QDialog(parent), inspection_(std::move(inspection)), text_(std::move(text)), callbacks_(std::move(callbacks)),
      deleting_(isDeleting) {
    setObjectName(QStringLiteral("cloneDeletion.confirmation"));
    setAccessibleName(text_("common.delete_clone"_key));
    setWindowTitle(text_("common.delete_clone"_key));
    setWindowModality(Qt::WindowModal);
    setFixedSize(620, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    layout->addWidget(makeDivider());
    // The list takes all the height the fixed parts leave: 520 less 92 for the header and 68 for
    // the footer is 360, shared with the two dividers. Longer lists scroll.
    layout->addWidget(makeItemList(), 1);
    layout->addWidget(makeDivider());
    layout->addWidget(makeFooter());
    // refresh() uses cancel_ and delete_, which makeFooter() creates, so it comes last. It also
    // applies a deletion already running when the sheet opens.
    refresh();
}

QWidget* CloneDeletionConfirmation::makeHeader() {
    auto* header = new QWidget;
    header->setFixedHeight(92);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(22, 0, 22, 0);
    row->setSpacing(14);
    auto* symbol = plainLabel();
    symbol->setPixmap(symbolPixmap("trash.circle.fill", 34, Palette::destructive(), devicePixelRatioF()));
    row->addWidget(symbol);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    auto* title = plainLabel(text_("common.delete_clone"_key));
    title->setObjectName(QStringLiteral("cloneDeletion.title"));
    title->setFont(sheetFont(21, QFont::Bold));
    auto* detail = plainLabel(text_("clone_deletion.detail"_key, {inspection_.cloneName}));
    detail->setObjectName(QStringLiteral("cloneDeletion.detail"));
    detail->setFont(sheetFont(12));
    detail->setWordWrap(true);
    setTextColour(*detail, secondaryText(*this));
    titles->addWidget(title);
    titles->addWidget(detail);
    row->addLayout(titles, 1);
    return header;
}

QWidget* CloneDeletionConfirmation::makeItemList() {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("cloneDeletion.items"));
    // The content follows the width of the viewport, which lets the notice wrap instead of running
    // off to the side.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    auto* notice = plainLabel(text_("clone_adoption.delete_notice"_key));
    notice->setObjectName(QStringLiteral("cloneDeletion.notice"));
    notice->setWordWrap(true);
    setTextColour(*notice, secondaryText(*this));
    column->addWidget(notice);
    for (const auto& item : inspection_.items) column->addWidget(makeItemRow(item));
    // The stretch takes up the height left over, so a few rows stay at the top instead of
    // spreading out.
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

QWidget* CloneDeletionConfirmation::makeItemRow(const CloneDeletionPresentationItem& item) {
    auto* rowWidget = new QFrame;
    rowWidget->setObjectName(QStringLiteral("cloneDeletion.item.") + qText(item.id));
    rowWidget->setFrameShape(QFrame::StyledPanel);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* tile = plainLabel();
    tile->setFixedSize(28, 28);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(symbolPixmap(symbolName(item.kind), 16, Palette::brandDeep(), devicePixelRatioF()));
    // An alpha of 26 out of 255 tints the tile at about 10 percent.
    tile->setStyleSheet(QStringLiteral("background: rgba(92, 82, 240, 26); border-radius: 7px;"));
    row->addWidget(tile);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* title = plainLabel(text_(titleKey(item.kind)));
    title->setFont(sheetFont(13, QFont::DemiBold));
    titles->addWidget(title);
    // The pointer is null for an item that is not one of the helper's kinds, which titleKey()
    // names as the custom icon. Only the managed clone's row gets the extra line with the clone's
    // short ID, which can be selected for copying.
    const auto* helperKind = std::get_if<CloneDeletionItemKind>(&item.kind.value);
    if (helperKind && *helperKind == CloneDeletionItemKind::managedClone) {
        auto* identifier = plainLabel(text_("clone_deletion.clone_id_value"_key, {inspection_.helperInspection.clone.shortID}));
        identifier->setObjectName(QStringLiteral("cloneDeletion.cloneID"));
        QFont mono = sheetFont(10);
        mono.setStyleHint(QFont::Monospace);
        mono.setFamily(QStringLiteral("monospace"));
        identifier->setFont(mono);
        identifier->setTextInteractionFlags(Qt::TextSelectableByMouse);
        setTextColour(*identifier, secondaryText(*this));
        titles->addWidget(identifier);
    }
    row->addLayout(titles, 1);
    // A size needs both the available state and a count. A count of 0 is still shown as a size; a
    // missing one reads as unavailable.
    bool sized = item.sizeState == CloneDeletionItemSizeState::available && item.byteCount;
    auto* size = plainLabel(sized ? byteCountText(*item.byteCount, text_) : text_("application_uninstall.size.unavailable"_key));
    size->setObjectName(QStringLiteral("cloneDeletion.item.size.") + qText(item.id));
    size->setFont(sheetFont(11, QFont::Medium));
    setTextColour(*size, secondaryText(*this));
    row->addWidget(size);
    // The row carries title and size as one spoken name, so the two are heard together.
    rowWidget->setAccessibleName(title->text() + QStringLiteral(", ") + size->text());
    return rowWidget;
}

QWidget* CloneDeletionConfirmation::makeFooter() {
    auto* footer = new QWidget;
    footer->setFixedHeight(68);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(22, 0, 22, 0);
    row->setSpacing(12);
    auto* summary = plainLabel(summaryText(inspection_, text_));
    summary->setObjectName(QStringLiteral("cloneDeletion.summary"));
    summary->setFont(sheetFont(11));
    setTextColour(*summary, secondaryText(*this));
    row->addWidget(summary, 1);
    cancel_ = new QPushButton(text_("common.cancel"_key));
    cancel_->setObjectName(QStringLiteral("cloneDeletion.cancel"));
    cancel_->setAccessibleName(cancel_->text());
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (!isBusy() && callbacks_.onCancel) callbacks_.onCancel();
    });
    row->addWidget(cancel_);
    delete_ = new QPushButton(text_("clone_deletion.action"_key));
    delete_->setObjectName(QStringLiteral("cloneDeletion.delete"));
    // The spoken name is set apart from the label because refresh() empties the label while busy.
    delete_->setAccessibleName(text_("clone_deletion.action"_key));
    applyButtonRole(*delete_, ButtonRole::destructive);
    // The bar is a child of the button but in no layout, so refresh() places it. A range of 0 to 0
    // makes it run without showing a fraction done.
    auto* busy = new QProgressBar(delete_);
    busy->setObjectName(QStringLiteral("cloneDeletion.progress"));
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(40, 6);
    busy->hide();
    connect(delete_, &QPushButton::clicked, this, [this] { submit(callbacks_.onDelete); });
    row->addWidget(delete_);
    return footer;
}

// The count is used twice: to choose between the wording for one item and the general one in the
// resolved language, and as the number put into that text, ahead of the total size.
QString CloneDeletionConfirmation::summaryText(const CloneDeletionInspection& inspection, const ScreenText& text) {
    auto count = std::int64_t(inspection.items.size());
    return text(countTextKey({"clone_deletion.summary.one"_key, "clone_deletion.summary"_key}, count, text.resolvedLanguage()),
                {count, byteCountText(inspection.totalByteCount(), text).toStdString()});
}

// The owner's flag, kept apart from submitting_, so the end of a submitted action does not clear a
// deletion the owner still reports.
void CloneDeletionConfirmation::setDeleting(bool deleting) {
    if (deleting_ == deleting) return;
    deleting_ = deleting;
    refresh();
}

void CloneDeletionConfirmation::refresh() {
    bool busy = isBusy();
    cancel_->setEnabled(!busy);
    delete_->setEnabled(!busy);
    delete_->setText(busy ? QString() : text_("clone_deletion.action"_key));
    if (auto* progress = delete_->findChild<QProgressBar*>()) {
        // Centres the bar by hand: in a button of 100 by 32, the bar of 40 by 6 goes to 30, 13.
        progress->move((delete_->width() - progress->width()) / 2, (delete_->height() - progress->height()) / 2);
        progress->setVisible(busy);
    }
}

// Runs one action at a time; a call while busy, or with no action set, does nothing. The delete
// button and the alert's quit button both come through here.
void CloneDeletionConfirmation::submit(const Action& action) {
    if (isBusy() || !action) return;
    // Set before the action starts, because the task runs at once up to its first wait, and a
    // second call arriving in that time must find the sheet busy.
    submitting_ = true;
    refresh();
    // The sheet and the action are passed as parameters, which the coroutine copies into its own
    // frame; captures would end with this temporary lambda at the first wait. The sheet may be
    // destroyed while the action runs, so the guarded pointer is checked before anything is
    // touched.
    [](QPointer<CloneDeletionConfirmation> self, Action action) -> QCoro::Task<> {
        co_await action();
        if (!self) co_return;
        self->submitting_ = false;
        self->refresh();
    }(this, action);
}

// The base class's reject() is not called, so the sheet stays open until the owner closes it.
void CloneDeletionConfirmation::reject() {
    // A running deletion keeps the sheet up; Escape and the window's close button are a Cancel.
    if (isBusy()) return;
    if (callbacks_.onCancel) callbacks_.onCancel();
}

void CloneDeletionConfirmation::setAlert(std::optional<CloneDeletionConfirmationAlert> alert) {
    if (alert_ == alert) return;
    // Compared before alert_ is overwritten. Equal ids mean the same kind of alert, so an open box
    // can be kept and the user sees no second one appear.
    bool sameKind = alert && alert_ && alert->id() == alert_->id();
    alert_ = alert;
    if (!alert) {
        // Clearing from the owner's side forgets the box here, so alertDismissed is not emitted
        // for it.
        if (alertBox_) alertBox_->deleteLater();
        alertBox_ = nullptr;
        return;
    }
    if (sameKind && alertBox_) {
        // The same alert with another message: its text changes in place.
        alertBox_->setInformativeText(messageOf(*alert));
        return;
    }
    // An alert of another kind needs other buttons, so the old box goes and a new one is built.
    if (alertBox_) alertBox_->deleteLater();
    showAlert(*alert);
}

void CloneDeletionConfirmation::showAlert(const CloneDeletionConfirmationAlert& alert) {
    auto* box = new QMessageBox(this);
    box->setTextFormat(Qt::PlainText);
    alertBox_ = box;
    box->setObjectName(QStringLiteral("cloneDeletion.alert.") + qText(alert.id()));
    box->setWindowModality(Qt::WindowModal);
    box->setInformativeText(messageOf(alert));
    if (std::holds_alternative<CloneDeletionConfirmationAlert::DeletionFailed>(alert.value)) {
        box->setIcon(QMessageBox::Warning);
        box->setWindowTitle(text_("common.delete_failed"_key));
        box->setText(text_("common.delete_failed"_key));
        auto* confirm = box->addButton(text_("common.confirm"_key), QMessageBox::AcceptRole);
        confirm->setObjectName(QStringLiteral("cloneDeletion.alert.confirm"));
    } else {
        box->setIcon(QMessageBox::Question);
        box->setWindowTitle(text_("common.clone_still_running"_key));
        box->setText(text_("common.clone_still_running"_key));
        auto* quit = box->addButton(text_("clone_library.delete.running.action"_key), QMessageBox::DestructiveRole);
        quit->setObjectName(QStringLiteral("cloneDeletion.alert.terminateAndDelete"));
        auto* cancel = box->addButton(text_("common.cancel"_key), QMessageBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cloneDeletion.alert.cancel"));
        // Return then cancels, so the clone is quit and deleted only by a deliberate choice.
        box->setDefaultButton(cancel);
        connect(quit, &QPushButton::clicked, this, [this] { submit(callbacks_.onTerminateAndDelete); });
    }
    connect(box, &QMessageBox::finished, this, [this, box] {
        // A box that has been replaced or cleared may still finish; it must not wipe the alert
        // that took its place.
        if (alertBox_ != box) return;
        // Forgetting the alert lets the owner set an equal one later and have it shown; otherwise
        // setAlert() would take it for no change.
        alert_.reset();
        alertBox_ = nullptr;
        // The box is still emitting finished here, so its deletion waits for the event loop.
        box->deleteLater();
        emit alertDismissed();
    });
    box->open();
}

// A failure's message is shown as it was handed over, while the running texts are translated and
// name the clone. Whatever is not a failure is read as CloneRunning, here and in showAlert(), and
// std::get throws for another alternative, so a new one must be added in both.
QString CloneDeletionConfirmation::messageOf(const CloneDeletionConfirmationAlert& alert) const {
    if (const auto* failed = std::get_if<CloneDeletionConfirmationAlert::DeletionFailed>(&alert.value))
        return qText(failed->message);
    // Where only jobs detached from the ended program run, the user hears that the quit ends them.
    const bool onlyJobs = std::get<CloneDeletionConfirmationAlert::CloneRunning>(alert.value).onlyDetachedJobs;
    return text_(onlyJobs ? "clone_library.delete.running.detached_job_message"_key
                          : "clone_library.delete.running.message"_key,
                 {inspection_.cloneName});
}

TextKey CloneDeletionConfirmation::titleKey(const CloneDeletionPresentationItemKind& kind) {
    const auto* helper = std::get_if<CloneDeletionItemKind>(&kind.value);
    if (!helper) return "clone_deletion.item.custom_icon"_key;
    // There is no default, so a compiler that checks switches can point out a new kind without a
    // title. The return after the switch covers a value outside the enumeration.
    switch (*helper) {
        case CloneDeletionItemKind::managedClone: return "clone_deletion.item.managed_clone"_key;
        case CloneDeletionItemKind::container: return "application_uninstall.item.container"_key;
        case CloneDeletionItemKind::preference: return "application_uninstall.item.preference"_key;
        case CloneDeletionItemKind::preferenceByHost: return "application_uninstall.item.preference_by_host"_key;
        case CloneDeletionItemKind::cache: return "application_uninstall.item.cache"_key;
        case CloneDeletionItemKind::log: return "application_uninstall.item.log"_key;
        case CloneDeletionItemKind::cookie: return "application_uninstall.item.cookie"_key;
        case CloneDeletionItemKind::savedApplicationState: return "application_uninstall.item.saved_state"_key;
        case CloneDeletionItemKind::httpStorage: return "application_uninstall.item.http_storage"_key;
        case CloneDeletionItemKind::webKit: return "application_uninstall.item.web_kit"_key;
        case CloneDeletionItemKind::applicationScript: return "application_uninstall.item.application_script"_key;
        case CloneDeletionItemKind::applicationSupport: return "application_uninstall.item.application_support"_key;
        case CloneDeletionItemKind::diagnosticReport: return "clone_deletion.item.diagnostic_report"_key;
        case CloneDeletionItemKind::darwinCache: return "clone_deletion.item.darwin_cache"_key;
    }
    return "clone_deletion.item.managed_clone"_key;
}

const char* CloneDeletionConfirmation::symbolName(const CloneDeletionPresentationItemKind& kind) {
    const auto* helper = std::get_if<CloneDeletionItemKind>(&kind.value);
    if (!helper) return "photo";
    switch (*helper) {
        case CloneDeletionItemKind::managedClone: return "app.dashed";
        case CloneDeletionItemKind::preference:
        case CloneDeletionItemKind::preferenceByHost: return "slider.horizontal.3";
        case CloneDeletionItemKind::cache:
        case CloneDeletionItemKind::darwinCache: return "internaldrive";
        case CloneDeletionItemKind::log:
        case CloneDeletionItemKind::diagnosticReport: return "doc.text";
        case CloneDeletionItemKind::cookie:
        case CloneDeletionItemKind::httpStorage:
        case CloneDeletionItemKind::webKit: return "network";
        // Containers, saved state, application scripts and application support share the folder,
        // and so would a kind added later without a symbol of its own.
        default: return "folder";
    }
}

}  // namespace velmar::app
