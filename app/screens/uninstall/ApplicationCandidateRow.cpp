/*
 * Builds the row's widgets for one candidate and keeps them in step with the page and the store.
 * The constructor lays out the widgets, connects the clicks and then calls rename() and refresh(),
 * which both need every child widget to exist. Later changes come in through setCandidate(), or
 * through a bare refresh() when only the state around the candidate changed. The click handlers
 * read candidate_ when the click happens, so a row given another candidate acts on the new one.
 * Opening and revealing go straight to the store, while cloning and uninstalling are handed to the
 * host.
 */
#include "app/screens/uninstall/ApplicationCandidateRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "app/kit/AccessibleControls.h"
#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/uninstall/ApplicationListButton.h"
#include "app/screens/uninstall/ApplicationUninstallIconView.h"
#include "app/screens/uninstall/PackageOriginText.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// A button that draws only its icon, centred: the open area and the reveal symbol. Style
// sheets would cost each row more than all its other widgets together.
class PlainButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // Replaces all of the push button's painting, so no frame, text or pressed look appears.
    // Without an icon, as in the open area, nothing is painted and the child labels stand directly
    // on the row's background. A 13 px icon in a 28 px button starts at (28 - 13) / 2 = 7 on both
    // axes.
    void paintEvent(QPaintEvent*) override {
        if (icon().isNull()) return;
        QPainter painter(this);
        auto side = iconSize();
        icon().paint(&painter, QRect(QPoint((width() - side.width()) / 2, (height() - side.height()) / 2), side),
                     Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }
};

}  // namespace

ApplicationCandidateRow::ApplicationCandidateRow(ApplicationCandidateRowHost& host, InstalledApplicationCandidate candidate,
                                                 QWidget* parent)
    : QWidget(parent), host_(host), candidate_(std::move(candidate)) {
    setMinimumHeight(minimumRowHeight);
    announceAsRow(*this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(14);

    // The whole left part opens the application.
    open_ = new PlainButton(this);
    open_->setCursor(Qt::PointingHandCursor);
    open_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A push button takes its size hint from its own text and icon, not from a layout placed
    // inside it, so the height is set by hand: 76 - 8 = 68 px.
    open_->setMinimumHeight(minimumRowHeight - 8);
    auto* label = new QHBoxLayout(open_);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(14);
    icon_ = new ApplicationUninstallIconView(host_.iconCache(), qText(candidate_.applicationPath), open_);
    label->addWidget(icon_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(7);
    name_ = makeUninstallLabel(14, QFont::DemiBold, open_);
    // QLabel would otherwise guess the format, and an application name containing tags would be
    // rendered as markup.
    name_->setTextFormat(Qt::PlainText);
    version_ = makeUninstallLabel(10, QFont::Medium, open_);
    version_->setForegroundRole(QPalette::PlaceholderText);
    nameLine->addWidget(name_);
    nameLine->addWidget(version_);
    nameLine->addStretch(1);
    size_ = makeUninstallLabel(10, QFont::Normal, open_);
    size_->setForegroundRole(QPalette::PlaceholderText);
    texts->addStretch(1);
    texts->addLayout(nameLine);
    texts->addWidget(size_);
    texts->addStretch(1);
    label->addLayout(texts, 1);
    // Presses on the labels pass through to open_, so the name, version and size all act as part
    // of the button.
    for (auto* child : {static_cast<QWidget*>(name_), static_cast<QWidget*>(version_), static_cast<QWidget*>(size_)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The coroutine takes the store and the id as parameters, not captures: parameters are kept in
    // its frame, while the lambda object is gone once the call returns. The id is a copy, so it
    // stays valid if the row gets another candidate or is deleted during the wait.
    connect(open_, &QPushButton::clicked, this, [this] {
        [](VelmarStore& store, Uuid id) -> QCoro::Task<> { co_await store.uninstall().launchUninstallCandidate(id); }(
            host_.store(), candidate_.id);
    });
    row->addWidget(open_, 1);
    row->addSpacing(16);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    reveal_ = new PlainButton(this);
    reveal_->setFixedSize(28, 28);
    reveal_->setCursor(Qt::PointingHandCursor);
    reveal_->setIcon(cachedSymbolIcon("magnifyingglass", palette().color(QPalette::PlaceholderText), 13));
    reveal_->setIconSize(QSize(13, 13));
    connect(reveal_, &QPushButton::clicked, this,
            [this] { host_.store().uninstall().revealApplicationUninstallCandidate(candidate_.id); });
    actions->addWidget(reveal_);
    clone_ = new ApplicationListButton(ApplicationListButton::Style::accent, {}, this);
    clone_->setSymbol("square.on.square");
    // The host receives a reference to candidate_ itself, which setCandidate() overwrites, so work
    // that outlasts the call needs its own copy.
    connect(clone_, &QPushButton::clicked, this, [this] { host_.cloneCandidate(candidate_); });
    actions->addWidget(clone_);
    uninstall_ = new ApplicationListButton(ApplicationListButton::Style::destructive, Palette::destructive(), this);
    uninstall_->setSymbol("trash");
    connect(uninstall_, &QPushButton::clicked, this, [this] { host_.uninstallCandidate(candidate_); });
    actions->addWidget(uninstall_);
    row->addLayout(actions);

    rename();
    refresh();
}

// An equal candidate returns early and costs no relabelling. A different one under the same id
// renews the icon path, texts and states but keeps the object names, since those depend on the id
// alone.
void ApplicationCandidateRow::setCandidate(InstalledApplicationCandidate candidate) {
    if (candidate == candidate_) return;
    // Compared before the move: afterwards candidate_ already holds the new id and the difference
    // is lost.
    bool renamed = candidate.id != candidate_.id;
    candidate_ = std::move(candidate);
    icon_->setApplicationPath(qText(candidate_.applicationPath));
    if (renamed) rename();
    refresh();
}

// The flag affects only the divider in paintEvent(), so a change needs a repaint but no new
// layout.
void ApplicationCandidateRow::setLast(bool last) {
    if (last_ == last) return;
    last_ = last;
    update();
}

// Every name ends in the candidate's id, which keeps the widgets of different rows apart. The
// prefixes are not uniform: the clone button's begins with applicationList, the others with
// applicationUninstall.
void ApplicationCandidateRow::rename() {
    auto id = qText(candidate_.id.text());
    setObjectName(QStringLiteral("applicationUninstall.candidate.") + id);
    open_->setObjectName(QStringLiteral("applicationUninstall.open.") + id);
    reveal_->setObjectName(QStringLiteral("applicationUninstall.reveal.") + id);
    clone_->setObjectName(QStringLiteral("applicationList.clone.") + id);
    uninstall_->setObjectName(QStringLiteral("applicationUninstall.inspect.") + id);
}

// The first rule that applies wins: package text, known byte count, calculation under way,
// unknown. A candidate with neither package text nor count therefore reads as calculating while
// sizes are worked out, and as unknown once that ends.
QString ApplicationCandidateRow::sizeText(const InstalledApplicationCandidate& candidate, const VelmarStore& store) {
    // A system program's bundle holds little of it: its package is counted with it.
    if (auto package = packageRowText(store, candidate.origin, candidate.byteCount); !package.isEmpty()) return package;
    // Tests whether a count is present, not whether it is above zero, so a count of 0 is still
    // shown as a size.
    if (candidate.byteCount) return uninstallByteCount(*candidate.byteCount, store);
    if (store.uninstall().isCalculatingApplicationUninstallCandidateSizes())
        return uninstallText(store, "application_uninstall.size.calculating"_key);
    return uninstallText(store, "application_uninstall.size.candidate_unknown"_key);
}

// Works everything out from candidate_, the host and the store at the moment of the call. The row
// connects to no store signal, so a change there shows only after another call.
void ApplicationCandidateRow::refresh() {
    const auto& store = host_.store();
    name_->setText(qText(candidate_.name));
    version_->setText(uninstallText(store, "common.version"_key, {candidate_.version}));
    size_->setText(sizeText(candidate_, store));
    auto openText = uninstallText(store, "application_uninstall.open_application"_key, {candidate_.name});
    open_->setToolTip(openText);
    open_->setAccessibleName(openText);
    auto revealText = uninstallText(store, "common.reveal_in_finder"_key);
    reveal_->setToolTip(revealText);
    reveal_->setAccessibleName(revealText);
    setAccessibleName(qText(candidate_.name));

    // An inspection or a clone preparation disables both buttons whichever candidate it is for,
    // but only the row with the matching id shows the indicator. While a clone of A is prepared, a
    // refreshed row B has both buttons disabled and neither busy.
    bool preparing = host_.preparingCloneCandidateID().has_value();
    bool busy = store.uninstall().isInspectingApplicationUninstall() || preparing;
    clone_->setVisible(store.canCloneApps());
    clone_->setText(uninstallText(store, "application_list.clone_action"_key));
    // An empty optional never equals an id, so with no clone in preparation this is false.
    clone_->setBusy(host_.preparingCloneCandidateID() == candidate_.id);
    clone_->setEnabled(!busy);
    bool inspecting = host_.inspectingCandidateID() == candidate_.id;
    uninstall_->setText(uninstallText(store, inspecting ? "application_uninstall.inspecting"_key
                                                        : "application_uninstall.uninstall_action"_key));
    uninstall_->setBusy(inspecting);
    uninstall_->setEnabled(!busy);
    // Both buttons have a fixed size policy and get exactly their size hint, so the layout has to
    // ask again when a label changes, as from the uninstall text to the inspecting text.
    clone_->updateGeometry();
    uninstall_->updateGeometry();
}

void ApplicationCandidateRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::cardBackground(palette()));
    if (last_) return;
    // The divider covers the last pixel line and runs from the inset to the right edge: in a row
    // 600 px wide it starts at 78 and is 522 px long.
    painter.fillRect(QRectF(dividerInset, height() - 1, width() - dividerInset, 1), Palette::hairline(palette()));
}

}  // namespace velmar::app
