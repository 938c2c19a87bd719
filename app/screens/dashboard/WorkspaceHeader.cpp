/*
 * Shows whichever workspace is selected by pulling its state from the store anew each time, so
 * nothing about the workspace is kept between calls. The constructor builds the widgets once,
 * without texts, and connects the store's signals for workspaces, selection, language and cloning
 * to refresh(), which rewrites texts, colours and visibility. The workspace menu is filled apart
 * from that, each time it opens. Its actions go to the store directly for a new default, and to
 * the presenter for renaming and deletion. The two remembered icon colours spare redrawing icons
 * on a switch that does not change them.
 */
#include "app/screens/dashboard/WorkspaceHeader.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/CountText.h"
#include "app/screens/dashboard/AddEntryMenu.h"
#include "app/screens/dashboard/DashboardPresenting.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/screens/dashboard/MenuFilling.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

namespace {

// The height of 21 goes with the 10 pixel corner radius set in paintBadge(), which rounds the ends
// almost to half circles. Colours are left out here because they follow the selected workspace's
// accent.
QLabel* makeBadge(QWidget* parent, const QString& name) {
    auto* badge = plainLabel(parent);
    badge->setObjectName(name);
    badge->setFixedHeight(21);
    QFont font = badge->font();
    font.setPixelSize(10);
    font.setWeight(QFont::DemiBold);
    badge->setFont(font);
    return badge;
}

// Restyling polishes the widget again: only when its look changed (most switches keep it).
void setStyleSheetIfChanged(QWidget& widget, const QString& style) {
    if (widget.styleSheet() != style) widget.setStyleSheet(style);
}

// The background is written with its alpha (HexArgb), which the plain name() form drops: without
// it the text would stand on a solid field of its own colour.
void paintBadge(QLabel& badge, const QColor& accent) {
    setStyleSheetIfChanged(badge, QStringLiteral("QLabel { color: %1; background: %2; border-radius: 10px; padding: 0 8px; }")
                                      .arg(accent.name(), withOpacity(accent, 0.11).name(QColor::HexArgb)));
}

// A symbol icon drawn anew only when its colour changed since `shown`.
void setSymbolIconIfChanged(QToolButton& button, const char* name, const QColor& colour, QColor& shown) {
    // The null check makes the first call draw even when the colours happen to match. Only the
    // colour is compared, so `shown` has to belong to one button that keeps the same symbol name.
    if (shown == colour && !button.icon().isNull()) return;
    shown = colour;
    button.setIcon(symbolIcon(name, colour));
}

}  // namespace

WorkspaceHeader::WorkspaceHeader(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent)
    : QWidget(parent), store_(store), presenter_(presenter) {
    setObjectName(QStringLiteral("workspace.header"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(9);
    column->addLayout(row);

    name_ = plainLabel(this);
    name_->setObjectName(QStringLiteral("workspace.header.name"));
    QFont nameFont = name_->font();
    nameFont.setPixelSize(18);
    nameFont.setBold(true);
    name_->setFont(nameFont);
    row->addWidget(name_, 0);
    defaultBadge_ = makeBadge(this, QStringLiteral("workspace.defaultBadge"));
    row->addWidget(defaultBadge_);
    countBadge_ = makeBadge(this, QStringLiteral("workspace.entryCount"));
    row->addWidget(countBadge_);

    workspaceMenuButton_ = new QToolButton(this);
    workspaceMenuButton_->setObjectName(QStringLiteral("workspace.menu"));
    workspaceMenuButton_->setAutoRaise(true);
    workspaceMenuButton_->setPopupMode(QToolButton::InstantPopup);
    workspaceMenuButton_->setFocusPolicy(Qt::StrongFocus);
    workspaceMenu_ = new QMenu(workspaceMenuButton_);
    workspaceMenuButton_->setMenu(workspaceMenu_);
    // Filling on aboutToShow means the menu reads the store as it is when opened, so refresh() has
    // no need to touch its actions.
    connect(workspaceMenu_, &QMenu::aboutToShow, this, &WorkspaceHeader::fillWorkspaceMenu);
    row->addWidget(workspaceMenuButton_);
    row->addStretch(1);

    addEntryButton_ = new QToolButton(this);
    addEntryButton_->setObjectName(QStringLiteral("workspace.addEntryMenu"));
    addEntryButton_->setAutoRaise(true);
    addEntryButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addEntryButton_->setPopupMode(QToolButton::InstantPopup);
    addEntryButton_->setFocusPolicy(Qt::StrongFocus);
    addEntryMenu_ = new QMenu(addEntryButton_);
    addEntryButton_->setMenu(addEntryMenu_);
    // The filling is passed as a callback that reads the store when it runs, so the menu is not
    // fixed to the state at construction.
    keepMenuFilled(*addEntryButton_, store_, [this] { fillAddEntryMenu(*addEntryMenu_, store_, presenter_); });
    row->addWidget(addEntryButton_);

    summary_ = plainLabel(this);
    summary_->setObjectName(QStringLiteral("workspace.summary"));
    QFont summaryFont = summary_->font();
    summaryFont.setPixelSize(12);
    summary_->setFont(summaryFont);
    summary_->setWordWrap(true);
    column->addWidget(summary_);

    connect(&store_.workspaces(), &WorkspaceStore::workspacesChanged, this, &WorkspaceHeader::refresh);
    connect(&store_.workspaces(), &WorkspaceStore::selectedWorkspaceIDChanged, this, &WorkspaceHeader::refresh);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &WorkspaceHeader::refresh);
    connect(&store_, &VelmarStore::canCloneAppsChanged, this, &WorkspaceHeader::refresh);
    // The signals only report later changes, so the first state has to be fetched by hand.
    refresh();
}

void WorkspaceHeader::refresh() {
    const auto& workspaces = store_.workspaces();
    auto workspace = workspaces.workspace(workspaces.selectedWorkspaceID());
    // With no selection the header hides and keeps its old texts unseen; the next refresh() that
    // finds a workspace overwrites them.
    setVisible(workspace.has_value());
    if (!workspace) return;
    const QColor accent = accentColor(workspace->accent);
    const QColor secondary = withOpacity(palette().color(QPalette::Text), 0.6);
    name_->setText(QString::fromStdString(workspace->name));

    defaultBadge_->setVisible(workspaces.isFirstWorkspace(workspace->id));
    defaultBadge_->setText(dashboardText(store_, "workspace.default"_key));
    paintBadge(*defaultBadge_, accent);
    // The badge shows just the number, so the accessible name carries the worded count. Its key
    // depends on both the count and the resolved language, because languages differ in when they
    // use a singular.
    auto count = static_cast<std::int64_t>(workspace->entries.size());
    countBadge_->setText(QString::number(count));
    countBadge_->setAccessibleName(dashboardText(store_,
                                                countTextKey({"workspace.entry_count.one"_key, "workspace.entry_count"_key},
                                                             count, store_.resolvedAppLanguage()),
                                                {count}));
    paintBadge(*countBadge_, accent);

    setSymbolIconIfChanged(*workspaceMenuButton_, "ellipsis.circle", secondary, menuIconColour_);
    workspaceMenuButton_->setAccessibleName(dashboardText(store_, "workspace.actions"_key));
    workspaceMenuButton_->setToolTip(workspaceMenuButton_->accessibleName());

    // The add-entry button and the summary line take turns on this one flag. Both get their texts
    // even while hidden, so a later switch shows nothing stale.
    bool hasEntries = !workspace->entries.empty();
    addEntryButton_->setVisible(hasEntries);
    addEntryButton_->setText(dashboardText(store_, "workspace.add_entry"_key));
    addEntryButton_->setAccessibleName(addEntryButton_->text());
    setSymbolIconIfChanged(*addEntryButton_, "plus", palette().color(QPalette::Text), addIconColour_);
    summary_->setVisible(!hasEntries);
    summary_->setText(dashboardText(store_, "workspace.empty.summary"_key));
    setStyleSheetIfChanged(*summary_, QStringLiteral("color: %1;").arg(secondary.name(QColor::HexArgb)));
}

// clear() deletes the actions the menu owns together with their connections, so opening the menu
// repeatedly neither doubles the items nor runs a choice twice. Without a selected workspace the
// menu stays empty.
void WorkspaceHeader::fillWorkspaceMenu() {
    workspaceMenu_->clear();
    const auto& workspaces = store_.workspaces();
    auto workspace = workspaces.workspace(workspaces.selectedWorkspaceID());
    if (!workspace) return;
    const QColor text = palette().color(QPalette::Text);
    // The default workspace is the first one, so making another the default means moving it to the
    // front, and the first gets no such item.
    if (!workspaces.isFirstWorkspace(workspace->id)) {
        QAction* setDefault = workspaceMenu_->addAction(symbolIcon("star", text), dashboardText(store_, "workspace.set_default"_key));
        setDefault->setObjectName(QStringLiteral("workspace.setDefault"));
        // The identifier is captured by value because the local workspace is gone by the time the
        // action fires.
        connect(setDefault, &QAction::triggered, this, [this, id = workspace->id] { store_.workspaces().moveWorkspaceToFront(id); });
    }
    QAction* rename = workspaceMenu_->addAction(symbolIcon("square.and.pencil", text), dashboardText(store_, "workspace.rename"_key));
    rename->setObjectName(QStringLiteral("workspace.rename"));
    // The presenter receives the workspace as it was when the menu opened, even if the selection
    // changes before the choice is handled.
    connect(rename, &QAction::triggered, this, [this, copy = *workspace] { presenter_.renameWorkspace(copy); });
    QAction* remove = workspaceMenu_->addAction(symbolIcon("trash", Palette::destructive()),
                                                dashboardText(store_, "workspace.delete.action"_key));
    remove->setObjectName(QStringLiteral("workspace.delete"));
    // The last workspace cannot be deleted from here: with two the action is enabled, with one it
    // is greyed out.
    remove->setEnabled(workspaces.workspaces().size() != 1);
    connect(remove, &QAction::triggered, this, [this, copy = *workspace] { presenter_.confirmWorkspaceDeletion(copy); });
}

}  // namespace velmar::app
