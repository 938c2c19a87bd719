/*
 * Keeps a row of self-painted tabs in step with the store. A click only asks the store to select;
 * the tab changes when the store's signal comes back to showSelection(), which updates tabs in
 * place. A change of the workspaces is first compared with shownRows_, the rows the tabs were last
 * built from, and leads to a rebuild in refresh() only if they differ. The row holds the tabs
 * first and then, as its last two items, the new-workspace button and a stretch, an order that the
 * rebuild depends on.
 */
#include "app/screens/dashboard/WorkspaceTabStrip.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "app/kit/AccessibleControls.h"
#include "app/kit/KeptPictures.h"
#include "app/kit/Palette.h"
#include "app/kit/SymbolButton.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/dashboard/DashboardPresenting.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

namespace {

// sizeHint() and paintTab() both add up these measures, so a change to the layout in one has to be
// made in the other or the contents no longer fit the tab.
constexpr int tabHeight = 34;
constexpr int tabPadding = 13;
constexpr int dotSide = 8;
constexpr int starSide = 9;
constexpr int gap = 8;

QFont tabFont(QFont font) {
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    return font;
}

}  // namespace

// Of the values copied here only the selection has a setter: a new name, accent or default state
// takes a new tab, which is why the strip rebuilds on those.
WorkspaceTab::WorkspaceTab(const Workspace& workspace, bool selected, bool isDefault, QWidget* parent)
    : QAbstractButton(parent), workspaceID_(workspace.id), accent_(workspace.accent), selected_(selected),
      isDefault_(isDefault) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setText(QString::fromStdString(workspace.name));
    // The tab paints its name as written, so an "&" in it marks no keyboard mnemonic either.
    setShortcut(QKeySequence());
    setFont(tabFont(font()));
}

void WorkspaceTab::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

// A name 60 pixels wide gives 13 + 8 + 8 + 60 + 13 = 102, and the default workspace's star adds 8
// + 9 for 119.
QSize WorkspaceTab::sizeHint() const {
    int width = tabPadding + dotSide + gap + fontMetrics().horizontalAdvance(text()) + tabPadding;
    if (isDefault_) width += gap + starSide;
    return {width, tabHeight};
}

void WorkspaceTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor ink = palette().color(QPalette::Text);
    // The key has to name everything paintTab() draws from, apart from the size and pixel ratio
    // passed beside it; a value left out would keep showing an outdated picture. The font key and
    // the name go in through one arg() call, which fills both in a single pass, so a "%1" typed in
    // a name stays plain text.
    const QColor outline = Palette::hairline(palette());
    const QString key = QStringLiteral("tab|%1|%2|%3|%4|%5|%6|%7|%8")
                            .arg(int(accent_)).arg(selected_).arg(hasFocus()).arg(isDefault_)
                            .arg(ink.rgba(), 8, 16).arg(outline.rgba(), 8, 16).arg(font().key(), text());
    painter.drawPixmap(0, 0, keptPicture(key, size(), devicePixelRatioF(), [this](QPainter& picture) { paintTab(picture); }));
}

void WorkspaceTab::paintTab(QPainter& painter) const {
    painter.setFont(font());
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = accentColor(accent_);
    // The half pixel inset centres a one pixel outline on whole pixels, so antialiasing does not
    // smear it over two: a tab 100 wide is framed from 0.5 to 99.5.
    QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (selected_) painter.fillPath([&] { QPainterPath p; p.addRoundedRect(frame, 10, 10); return p; }(), withOpacity(accent, 0.14));
    // Keyboard focus shows only as the thicker outline, whether or not the tab is selected.
    painter.setPen(QPen(selected_ ? withOpacity(accent, 0.72) : Palette::hairline(palette()), hasFocus() ? 2 : 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame, 10, 10);

    double x = tabPadding;
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    painter.drawEllipse(QRectF(x, (height() - dotSide) / 2.0, dotSide, dotSide));
    x += dotSide + gap;
    QColor textColour = palette().color(QPalette::Text);
    if (!selected_) textColour = withOpacity(textColour, 0.6);
    painter.setPen(textColour);
    // The rectangle gets one pixel more than the measured width as slack for rounding. Without
    // Qt::TextShowMnemonic in the flags, an "&" is drawn as written.
    int textWidth = fontMetrics().horizontalAdvance(text());
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (isDefault_) {
        // For a 60 pixel name x goes from 29 to 97, so the star ends at 106 and leaves the padding
        // of 13 within the width of 119.
        x += textWidth + gap;
        painter.drawPixmap(QPointF(x, (height() - starSide) / 2.0),
                           symbolPixmap("star.fill", starSide, textColour, devicePixelRatioF()));
    }
}

WorkspaceTabStrip::WorkspaceTabStrip(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent)
    : QScrollArea(parent), store_(store), presenter_(presenter) {
    setObjectName(QStringLiteral("workspace.tabStrip"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);
    content_ = new QWidget;
    content_->setAutoFillBackground(false);
    row_ = new QHBoxLayout(content_);
    row_->setContentsMargins(1, 1, 0, 1);
    row_->setSpacing(9);
    newWorkspace_ = new SymbolButton("plus", QSize(32, 32), 11, content_);
    newWorkspace_->setObjectName(QStringLiteral("workspace.newWorkspace"));
    newWorkspace_->setFocusPolicy(Qt::StrongFocus);
    connect(newWorkspace_, &QAbstractButton::clicked, this, [this] { presenter_.showWorkspaceForm(); });
    // These two items stay last for the life of the strip: refresh() removes items from the front
    // until two are left and inserts new tabs before them.
    row_->addWidget(newWorkspace_);
    row_->addStretch(1);
    setWidget(content_);
    viewport()->setAutoFillBackground(false);

    auto& workspaces = store_.workspaces();
    connect(&workspaces, &WorkspaceStore::workspacesChanged, this, &WorkspaceTabStrip::workspacesChanged);
    connect(&workspaces, &WorkspaceStore::selectedWorkspaceIDChanged, this, &WorkspaceTabStrip::showSelection);
    // A new language alters no row, so the comparison in workspacesChanged() would skip it; it
    // goes straight to refresh() for the translated texts.
    connect(&store_, &VelmarStore::appLanguageChanged, this, &WorkspaceTabStrip::refresh);
    refresh();
}

// The order of the rows counts in the comparison too, so moving a workspace, and with it a new
// default at the front, is seen as a difference.
std::vector<WorkspaceTabStrip::TabRow> WorkspaceTabStrip::tabRows() const {
    std::vector<TabRow> rows;
    rows.reserve(store_.workspaces().workspaces().size());
    for (const Workspace& workspace : store_.workspaces().workspaces()) rows.push_back({workspace.id, workspace.name, workspace.accent});
    return rows;
}

void WorkspaceTabStrip::workspacesChanged() {
    // An entry moved, launched or changed its note: the tabs stay as they are.
    if (tabRows() != shownRows_) refresh();
}

void WorkspaceTabStrip::refresh() {
    shownRows_ = tabRows();
    // The tabs are few and cheap: made afresh, the new-workspace button and the stretch stay.
    // Keyboard focus stays on the tab of the same workspace.
    std::optional<Uuid> focusedWorkspace;
    // With three tabs the row counts five items, so the loop runs three times and stops at the
    // button and the stretch.
    while (row_->count() > 2) {
        QLayoutItem* item = row_->takeAt(0);
        if (auto* tab = qobject_cast<WorkspaceTab*>(item->widget()); tab && tab->hasFocus()) focusedWorkspace = tab->workspaceID();
        // A tab may be the one whose click is being handled: it goes once that is over.
        retireWidget(item->widget());
        // takeAt() hands over the layout item alone; deleting it does not delete the tab, which
        // retireWidget() has taken care of.
        delete item;
    }
    const auto& store = store_.workspaces();
    int index = 0;
    for (const Workspace& workspace : store.workspaces()) {
        bool selected = store.selectedWorkspaceID() == workspace.id;
        auto* tab = new WorkspaceTab(workspace, selected, store.isFirstWorkspace(workspace.id), content_);
        tab->setObjectName(QStringLiteral("workspace.tab.") + QString::fromStdString(workspace.name));
        tab->setAccessibleName(QString::fromStdString(workspace.name));
        tab->setAccessibleDescription(tabAccessibilityValue(workspace, selected));
        // The identifier is captured by value, as the loop's reference may no longer be valid when
        // the click comes.
        connect(tab, &QAbstractButton::clicked, this, [this, id = workspace.id] { store_.workspaces().selectWorkspace(id); });
        row_->insertWidget(index++, tab);
        // Shown now instead of when the layout gets to it, so that in a visible strip setFocus()
        // meets a visible tab.
        tab->show();
        if (focusedWorkspace == workspace.id) tab->setFocus();
    }
    // Tab and the accessible order follow the row: the tabs, then the new-workspace button made
    // before them (a reader lists children in the order they were made or last raised).
    newWorkspace_->raise();
    // Each widget is chained to the one before: tabs A and B give A to B, then B to the button.
    // The stretch has no widget and is passed over.
    QWidget* previous = nullptr;
    for (int i = 0; i < row_->count(); ++i)
        if (QWidget* widget = row_->itemAt(i)->widget()) {
            if (previous) setTabOrder(previous, widget);
            previous = widget;
        }
    QString newWorkspace = dashboardText(store_, "common.new_workspace"_key);
    newWorkspace_->setToolTip(newWorkspace);
    newWorkspace_->setAccessibleName(newWorkspace);
    // Both size hints come from the content, so the surrounding layout has to ask for them again
    // after the tabs changed.
    updateGeometry();
}

void WorkspaceTabStrip::showSelection() {
    const auto& store = store_.workspaces();
    for (int i = 0; i < row_->count(); ++i) {
        // The cast gives null for the button and for the stretch, which are skipped.
        auto* tab = qobject_cast<WorkspaceTab*>(row_->itemAt(i)->widget());
        if (!tab) continue;
        bool selected = store.selectedWorkspaceID() == tab->workspaceID();
        if (selected == tab->isSelected()) continue;
        tab->setSelected(selected);
        // A tab holds only the identifier, so the workspace is looked up for its description. If
        // the store no longer has it, the description is left alone.
        if (auto workspace = std::find_if(store.workspaces().begin(), store.workspaces().end(),
                                          [&](const Workspace& w) { return w.id == tab->workspaceID(); });
            workspace != store.workspaces().end())
            tab->setAccessibleDescription(tabAccessibilityValue(*workspace, selected));
    }
}

// The star is only painted, so a screen reader learns of the default workspace here: the
// translated state is set into a second phrase that adds it.
QString WorkspaceTabStrip::tabAccessibilityValue(const Workspace& workspace, bool selected) const {
    QString state = dashboardText(store_, selected ? "common.selected"_key : "common.not_selected"_key);
    if (!store_.workspaces().isFirstWorkspace(workspace.id)) return state;
    return dashboardText(store_, "workspace.default.accessibility_value"_key, {state.toStdString()});
}

QSize WorkspaceTabStrip::sizeHint() const { return {content_->sizeHint().width(), content_->sizeHint().height()}; }

// A minimum width of 0 lets the window become narrower than the tabs, which then scroll, while the
// full height keeps them from being cut off.
QSize WorkspaceTabStrip::minimumSizeHint() const { return {0, content_->sizeHint().height()}; }

}  // namespace velmar::app
