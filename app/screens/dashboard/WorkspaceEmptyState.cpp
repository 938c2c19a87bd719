/*
 * Shows a framed placeholder with artwork, two texts and an add button while the selected
 * workspace has no entries. Signals for the workspaces, the selection and the language lead to
 * refresh, which decides visibility, takes over the workspace's accent and restyles the children.
 * The accent is shared state: the frame and the artwork both read it when they paint, so refresh
 * changes it first and then asks for a repaint.
 */
#include "app/screens/dashboard/WorkspaceEmptyState.h"

#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/dashboard/AddEntryMenu.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/screens/dashboard/MenuFilling.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

namespace {

// Two tilted tiles in front of a soft circle, the stack symbol on the front one.
class EmptyStateArt final : public QWidget {
public:
    // Keeps a reference to the accent, not a copy, so the owner can change the colour without
    // telling the artwork. The value passed in must therefore outlive this widget.
    EmptyStateArt(const WorkspaceAccent& accent, QWidget* parent) : QWidget(parent), accent_(accent) {
        setFixedSize(110, 100);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = accentColor(accent_);
        // Integer halving puts the centre of the 110 by 100 area at (54, 49). The circle of radius
        // 48 then spans 6 to 102 across and 1 to 97 down, so it is not clipped.
        QPointF centre = rect().center();
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(accent, 0.08));
        painter.drawEllipse(centre, 48, 48);
        // Moving the origin before turning makes the back tile rotate about its own middle. The
        // restore below undoes both, so the front tile is drawn upright.
        painter.save();
        painter.translate(centre + QPointF(-7, -3));
        painter.rotate(-8);
        painter.setBrush(withOpacity(accent, 0.13));
        painter.drawRoundedRect(QRectF(-29, -29, 58, 58), 17, 17);
        painter.restore();
        // Places the front tile's middle 7 right of and 4 below the centre. With the centre at
        // (54, 49) the tile runs from (32, 24) to (90, 82).
        QRectF front(centre + QPointF(7 - 29, 4 - 29), QSizeF(58, 58));
        QLinearGradient gradient(front.topLeft(), front.bottomRight());
        gradient.setColorAt(0, withOpacity(accent, 0.92));
        gradient.setColorAt(1, accent);
        painter.setBrush(gradient);
        painter.drawRoundedRect(front, 17, 17);
        // Half of the symbol's 22 is taken off each way to centre it on the tile: from the middle
        // (61, 53) it starts at (50, 42).
        painter.drawPixmap(front.center() - QPointF(11, 11), symbolPixmap("square.stack.3d.up.fill", 22, Qt::white, devicePixelRatioF()));
    }

private:
    const WorkspaceAccent& accent_;
};

}  // namespace

WorkspaceEmptyState::WorkspaceEmptyState(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent)
    : QWidget(parent), store_(store), presenter_(presenter) {
    setObjectName(QStringLiteral("workspace.empty"));
    setMinimumHeight(280);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(15);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch(1);
    // Given the member itself, not a local value, because the artwork keeps a reference to it.
    art_ = new EmptyStateArt(accent_, this);
    column->addWidget(art_, 0, Qt::AlignHCenter);
    title_ = plainLabel(this);
    title_->setObjectName(QStringLiteral("workspace.empty.title"));
    QFont titleFont = title_->font();
    titleFont.setPixelSize(17);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    title_->setAlignment(Qt::AlignCenter);
    detail_ = plainLabel(this);
    QFont detailFont = detail_->font();
    detailFont.setPixelSize(11);
    detail_->setFont(detailFont);
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    texts->addWidget(title_);
    texts->addWidget(detail_);
    column->addLayout(texts);

    addButton_ = new QToolButton(this);
    addButton_->setObjectName(QStringLiteral("workspace.empty.addEntry"));
    addButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addButton_->setPopupMode(QToolButton::InstantPopup);
    addButton_->setFocusPolicy(Qt::StrongFocus);
    addButton_->setMinimumHeight(38);
    addMenu_ = new QMenu(addButton_);
    addButton_->setMenu(addMenu_);
    // The callback fills the same menu object each time, using the presenter to carry out what the
    // items ask for.
    keepMenuFilled(*addButton_, store_, [this] { fillAddEntryMenu(*addMenu_, store_, presenter_); });
    column->addWidget(addButton_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    connect(&store_.workspaces(), &WorkspaceStore::workspacesChanged, this, &WorkspaceEmptyState::refresh);
    connect(&store_.workspaces(), &WorkspaceStore::selectedWorkspaceIDChanged, this, &WorkspaceEmptyState::refresh);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &WorkspaceEmptyState::refresh);
    // Sets the texts, styles and visibility for the first time, so it needs all the children to
    // exist.
    refresh();
}

void WorkspaceEmptyState::refresh() {
    const auto& workspaces = store_.workspaces();
    auto workspace = workspaces.workspace(workspaces.selectedWorkspaceID());
    // Hidden both when the workspace has entries and when none is selected.
    setVisible(workspace && workspace->entries.empty());
    // Without a workspace the last accent is kept; the widget is hidden then.
    if (workspace) accent_ = workspace->accent;
    const QColor accent = accentColor(accent_);
    title_->setText(dashboardText(store_, "workspace.empty.title"_key));
    detail_->setText(dashboardText(store_, "workspace.empty.detail"_key));
    // Restyling polishes again: only when the look changed (a tab switch mostly keeps it).
    auto restyle = [](QWidget& widget, const QString& style) {
        if (widget.styleSheet() != style) widget.setStyleSheet(style);
    };
    restyle(*detail_, QStringLiteral("color: %1;").arg(withOpacity(palette().color(QPalette::Text), 0.6).name(QColor::HexArgb)));
    addButton_->setText(dashboardText(store_, "workspace.empty.action"_key));
    addButton_->setAccessibleName(addButton_->text());
    // The symbol is white for every accent, so it is set once and not made again on later
    // refreshes.
    if (addButton_->icon().isNull()) addButton_->setIcon(symbolIcon("plus", Qt::white));
    // The accent is part of the style text, so switching to a workspace with another accent
    // restyles the button, while one with the same accent does not. The first stop is written with
    // its alpha, the second as a plain opaque colour.
    restyle(*addButton_, QStringLiteral("QToolButton { color: white; font-weight: 600; font-size: 12px; padding: 0 17px;"
                                             " border-radius: 11px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1,"
                                             " stop:0 %1, stop:1 %2); } QToolButton::menu-indicator { image: none; }"
                                             " QToolButton:focus { border: 2px solid %3; }")
                                  .arg(withOpacity(accent, 0.82).name(QColor::HexArgb), accent.name(),
                                       palette().color(QPalette::Highlight).name()));
    // The frame and artwork are painted by hand from the accent, which changing the style sheets
    // does not cover. Repainting this widget also redraws the artwork lying on it.
    update();
}

void WorkspaceEmptyState::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentColor(accent_);
    // Inset by half a pixel because a line of width 1 is centred on its path: the left edge then
    // covers 0 to 1 rather than losing half outside the widget.
    QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient gradient(frame.topLeft(), frame.bottomRight());
    gradient.setColorAt(0, withOpacity(accent, 0.055));
    gradient.setColorAt(1, withOpacity(Palette::cardBackground(palette()), 0.52));
    QPainterPath path;
    path.addRoundedRect(frame, 20, 20);
    painter.fillPath(path, gradient);
    // The outline is drawn after the fill so that it stays on top. The painter has no brush set,
    // so drawPath adds only the line.
    painter.setPen(QPen(withOpacity(accent, 0.16), 1));
    painter.drawPath(path);
}

}  // namespace velmar::app
