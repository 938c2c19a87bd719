/*
 * Lays out one clone as a card and keeps it in step with its profile and its window. The
 * constructor builds the widgets once; refresh then fills in texts, icons and enabled states from
 * the profile, the store and the window service. Presses, drags and drops are not decided here but
 * passed to the callbacks in Actions with the current profile. The full texts are kept beside the
 * labels, so that they can be cut again whenever the width changes.
 */
#include "app/screens/websiteclones/WebsiteCloneLibraryCard.h"

#include <QApplication>
#include <QDrag>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/AppIconView.h"
#include "app/kit/PlainText.h"
#include "app/kit/StatusPill.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/websiteclones/WebsiteScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

QFont fontOf(const QFont& base, double points, QFont::Weight weight) {
    QFont font = base;
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

}  // namespace

WebsiteCloneLibraryCard::WebsiteCloneLibraryCard(VelmarStore& store, WebsiteCloneProfile profile, Actions actions,
                                                 QWidget* parent)
    : CardSurface(10, parent), store_(store), profile_(std::move(profile)), actions_(std::move(actions)) {
    setAcceptDrops(true);
    setMinimumHeight(64 + 20);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(5, 0, 5, 0);
    row->setSpacing(14);
    // The cast is not checked at run time; it relies on CardSurface having a QVBoxLayout as its
    // layout.
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
    icon_ = new AppIconView(AppIconContent{"network", WorkspaceAccent::mint, std::nullopt, 54, std::nullopt});
    row->addWidget(icon_);
    auto* details = new QVBoxLayout;
    details->setSpacing(5);
    name_ = plainLabel();
    name_->setFont(fontOf(font(), 14, QFont::Bold));
    // Plain text shows a clone name such as "<b>x</b>" as typed; automatic detection could read it
    // as markup.
    name_->setTextFormat(Qt::PlainText);
    site_ = plainLabel();
    site_->setFont(fontOf(font(), 10, QFont::Normal));
    site_->setForegroundRole(QPalette::PlaceholderText);
    site_->setTextFormat(Qt::PlainText);
    identifier_ = plainLabel();
    QFont mono = fontOf(font(), 9, QFont::Normal);
    mono.setStyleHint(QFont::Monospace);
    mono.setFamily(QStringLiteral("monospace"));
    identifier_->setFont(mono);
    identifier_->setForegroundRole(QPalette::PlaceholderText);
    for (auto* label : {name_, site_, identifier_}) {
        // With the Ignored policy a long name does not widen the card. The label takes the width
        // the row leaves, and elideTexts fits the text to that.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        details->addWidget(label);
    }
    row->addLayout(details, 1);
    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(14);
    status_ = new StatusPill(QString(), Qt::green);
    trailing->addWidget(status_, 0, Qt::AlignRight);
    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(14);
    // The id in the object names tells the buttons of one card from those of another.
    QString id = qText(profile_.id.text());
    launch_ = actionButton(QStringLiteral("websiteClone.launch.") + id, "play.fill");
    edit_ = actionButton(QStringLiteral("websiteClone.edit.") + id, "square.and.pencil");
    copy_ = actionButton(QStringLiteral("websiteClone.copy.") + id, "square.on.square");
    delete_ = actionButton(QStringLiteral("websiteClone.delete.") + id, "trash");
    // The handlers read profile_ at the time of the click, so after setProfile they act on the new
    // values. None of the actions is tested before its call, so the library has to set them all;
    // an empty one would throw.
    connect(launch_, &QPushButton::clicked, this, [this] { actions_.launch(profile_); });
    connect(edit_, &QPushButton::clicked, this, [this] { actions_.edit(profile_); });
    connect(copy_, &QPushButton::clicked, this, [this] { actions_.copy(profile_); });
    connect(delete_, &QPushButton::clicked, this, [this] { actions_.remove(profile_); });
    for (auto* button : {launch_, edit_, copy_, delete_}) actionRow->addWidget(button);
    trailing->addLayout(actionRow);
    row->addLayout(trailing);
    setObjectName(QStringLiteral("websiteClone.card.") + id);
    refresh();
}

QPushButton* WebsiteCloneLibraryCard::actionButton(const QString& name, const char*) {
    auto* button = new QPushButton;
    button->setObjectName(name);
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setFixedSize(24, 24);
    // A reader's Press acts at once, as a click does (Qt's own presses the button for a tenth
    // of a second first, which delays opening the window by as much).
    announceAsClickable(*button, QAccessible::Button);
    return button;
}

void WebsiteCloneLibraryCard::setProfile(WebsiteCloneProfile profile) {
    // An equal profile needs no new texts. Whether the window is open is not part of the profile,
    // so a change of that has to come through refresh.
    if (profile == profile_) return;
    profile_ = std::move(profile);
    refresh();
}

void WebsiteCloneLibraryCard::refresh() {
    bool deleting = profile_.installationState == WebsiteCloneInstallationState::deleting;
    const auto& windows = store_.services().websiteCloneWindowService;
    // Without a window service the clone counts as closed, and editing stays possible.
    bool open = windows && windows->isWindowOpen(profile_.id);
    icon_->setContent(AppIconContent{"network", WorkspaceAccent::mint, imageFrom(profile_.iconData), 54, std::nullopt});
    nameText_ = qText(profile_.name);
    siteText_ = siteText(profile_.startURLString);
    identifierText_ = websiteText(store_, "clone_deletion.clone_id_value"_key, {shortIdentifier(profile_.id).toStdString()});
    // The cut works on the three stored texts, so they have to be set before this call.
    elideTexts();
    if (deleting)
        status_->setStatus(websiteText(store_, "common.deleting"_key), QColor::fromRgbF(0.96f, 0.61f, 0.2f), "trash");
    else
        status_->setStatus(websiteText(store_, "common.ready"_key), QColor::fromRgbF(0.2f, 0.72f, 0.48f),
                           "checkmark.circle.fill");
    // The symbols are drawn in the palette's text colour, which is read again on each refresh.
    QColor text = palette().color(QPalette::Text);
    launch_->setIcon(symbolIcon("play.fill", text));
    edit_->setIcon(symbolIcon("square.and.pencil", text));
    copy_->setIcon(symbolIcon("square.on.square", text));
    // The delete button stays enabled while the clone is deleting and shows an arrow then, because
    // pressing it again is the way to retry.
    delete_->setIcon(symbolIcon(deleting ? "arrow.clockwise" : "trash", text));
    launch_->setEnabled(!deleting);
    // An open window bars editing but not launching or copying; the tooltip below then says to
    // close the window first.
    edit_->setEnabled(!deleting && !open);
    copy_->setEnabled(!deleting);
    launch_->setAccessibleName(websiteText(store_, "website_clone.action.launch"_key));
    edit_->setToolTip(websiteText(store_, open ? "website_clone.edit.close_first"_key : "common.edit_website_clone"_key));
    edit_->setAccessibleName(websiteText(store_, "common.edit_website_clone"_key));
    copy_->setToolTip(websiteText(store_, "website_clone.copy.action"_key));
    copy_->setAccessibleName(copy_->toolTip());
    delete_->setAccessibleName(websiteText(store_, "website_clone.action.delete"_key));
    setAccessibleName(qText(profile_.name));
    setAccessibleDescription(websiteText(store_, "website_clone.reorder.hint"_key));
    setToolTip(accessibleDescription());
}

void WebsiteCloneLibraryCard::elideTexts() {
    for (auto [label, text] : {std::pair{name_, nameText_}, std::pair{site_, siteText_}, std::pair{identifier_, identifierText_}}) {
        QString shown = label->fontMetrics().elidedText(text, Qt::ElideRight, std::max(label->width(), 1));
        // At a width of 0 or 1 there is no room to cut for, so the whole text is set; a wider
        // label gets the cut one.
        label->setText(label->width() > 1 ? shown : text);
        label->setToolTip(shown == text ? QString() : plainToolTip(text));
        // Screen readers get the whole text even where an ellipsis is shown.
        label->setAccessibleName(text);
    }
}

void WebsiteCloneLibraryCard::resizeEvent(QResizeEvent* event) {
    CardSurface::resizeEvent(event);
    // The cut starts from the stored texts and not from what the labels show, so characters lost
    // at a narrow width come back when the card grows.
    elideTexts();
}

void WebsiteCloneLibraryCard::setTargeted(bool targeted) {
    if (targeted_ == targeted) return;
    targeted_ = targeted;
    update();
}

void WebsiteCloneLibraryCard::paintEvent(QPaintEvent* event) {
    CardSurface::paintEvent(event);
    if (!targeted_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    // The pen is 2 wide and reaches 1 to either side of the path. On a card 300 wide the path runs
    // from 1 to 299 and the stroke from 0 to 300, so nothing is clipped.
    outline.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 16, 16);
    painter.setPen(QPen(websiteIndigo(), 2));
    painter.drawPath(outline);
}

void WebsiteCloneLibraryCard::mousePressEvent(QMouseEvent* event) {
    // This is the point from which mouseMoveEvent measures how far the pointer has gone.
    if (event->button() == Qt::LeftButton) pressPosition_ = event->position().toPoint();
    CardSurface::mousePressEvent(event);
}

void WebsiteCloneLibraryCard::mouseMoveEvent(QMouseEvent* event) {
    // The distance is the sum of both axes: with a start distance of 10, a move of 6 across and 4
    // down begins a drag, and 5 and 4 does not yet.
    if (!(event->buttons() & Qt::LeftButton) ||
        (event->position().toPoint() - pressPosition_).manhattanLength() < QApplication::startDragDistance())
        return CardSurface::mouseMoveEvent(event);
    // Qt disposes of the drag after exec, and the drag owns its mime data, so neither is deleted
    // here.
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setText(actions_.dragPayload(profile_));
    drag->setMimeData(data);
    // The picture is at most 240 pixels wide with its height in proportion: 480 by 90 becomes 240
    // by 45.
    drag->setPixmap(grab().scaledToWidth(std::min(width(), 240), Qt::SmoothTransformation));
    // exec returns when the drag has ended. Events are still delivered meanwhile, so a drop can
    // reorder the library before this call is over.
    drag->exec(Qt::MoveAction);
}

void WebsiteCloneLibraryCard::dragEnterEvent(QDragEnterEvent* event) {
    // Any text is let in at this stage; whether it names a clone of this library is settled at the
    // drop.
    if (!event->mimeData()->hasText()) return event->ignore();
    actions_.hover(profile_, true);
    event->acceptProposedAction();
}

void WebsiteCloneLibraryCard::dragLeaveEvent(QDragLeaveEvent* event) {
    actions_.hover(profile_, false);
    CardSurface::dragLeaveEvent(event);
}

void WebsiteCloneLibraryCard::dropEvent(QDropEvent* event) {
    // Plain text travels as one item; a list of addresses as several.
    QStringList items;
    if (event->mimeData()->hasUrls() && event->mimeData()->urls().size() > 1)
        for (const auto& url : event->mimeData()->urls()) items << url.toString();
    else
        items << event->mimeData()->text();
    // The callback's answer goes back to the drag source: a drop that reordered nothing is
    // reported as ignored.
    if (actions_.drop(items, profile_))
        event->acceptProposedAction();
    else
        event->ignore();
}

}  // namespace velmar::app
