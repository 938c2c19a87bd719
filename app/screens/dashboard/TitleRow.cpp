/*
 * Lays out the dashboard's top row and keeps it in step with the store. The constructor builds the
 * widgets once and connects the store's signals to refresh, which works out texts, visibility and
 * enabled state from the store's current values and keeps no copy of them. Clicks go the other
 * way: starting a clone is reported to analytics and handed to the presenter, which opens the
 * sheet, while launching goes straight to the store as a coroutine. Both the store and the
 * presenter are held by reference and must outlive the row.
 */
#include "app/screens/dashboard/TitleRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "app/kit/ButtonActivityIndicator.h"
#include "app/kit/ButtonStyles.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/dashboard/DashboardPresenting.h"
#include "app/screens/dashboard/DashboardText.h"
#include "app/screens/dashboard/MenuFilling.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

TitleRow::TitleRow(VelmarStore& store, DashboardPresenting& presenter, QWidget* parent)
    : QWidget(parent), store_(store), presenter_(presenter) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    title_ = plainLabel(this);
    title_->setObjectName(QStringLiteral("workspace.title"));
    QFont titleFont = title_->font();
    titleFont.setPixelSize(28);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    row->addWidget(title_);
    row->addStretch(1);

    newCloneMenuButton_ = new QToolButton(this);
    newCloneMenuButton_->setObjectName(QStringLiteral("workspace.newCloneMenu"));
    newCloneMenuButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newCloneMenuButton_->setPopupMode(QToolButton::InstantPopup);
    newCloneMenuButton_->setFocusPolicy(Qt::StrongFocus);
    newCloneMenuButton_->setFixedHeight(36);
    newCloneMenu_ = new QMenu(newCloneMenuButton_);
    newCloneMenuButton_->setMenu(newCloneMenu_);
    // The menu is filled through this callback rather than here, so its items can follow what the
    // store supports at that moment.
    keepMenuFilled(*newCloneMenuButton_, store_, [this] { fillNewCloneMenu(); });
    row->addWidget(newCloneMenuButton_);

    newWebsiteCloneButton_ = new QPushButton(this);
    newWebsiteCloneButton_->setObjectName(QStringLiteral("workspace.newWebsiteClone"));
    applyButtonRole(*newWebsiteCloneButton_, ButtonRole::quiet);
    connect(newWebsiteCloneButton_, &QPushButton::clicked, this, &TitleRow::startNewWebsiteClone);
    row->addWidget(newWebsiteCloneButton_);

    launchAll_ = new QPushButton(this);
    launchAll_->setObjectName(QStringLiteral("workspace.launchAll"));
    applyButtonRole(*launchAll_, ButtonRole::primary);
    connect(launchAll_, &QPushButton::clicked, this, &TitleRow::launchSelectedWorkspace);
    // Attached to the launch button itself; refresh turns it on and off.
    launchProgress_ = new ButtonActivityIndicator(*launchAll_, Qt::white);
    launchProgress_->setObjectName(QStringLiteral("workspace.launchAll.progress"));
    row->addWidget(launchAll_);

    auto& workspaces = store_.workspaces();
    // The three signals can share one loop because their member pointers have the same type. A
    // launch starting or ending must refresh the row even when the workspaces and the selection
    // stay the same.
    for (auto signal : {&WorkspaceStore::workspacesChanged, &WorkspaceStore::selectedWorkspaceIDChanged,
                        &WorkspaceStore::launchingWorkspaceIDChanged})
        connect(&workspaces, signal, this, &TitleRow::refresh);
    connect(&store_, &VelmarStore::canCloneAppsChanged, this, &TitleRow::refresh);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &TitleRow::refresh);
    // The widgets have no text, icon or visibility of their own until this first call, so it comes
    // after all of them are built.
    refresh();
}

// Safe to repeat at any time: it reads the store afresh and sets the full state, so the signals
// may arrive in any order.
void TitleRow::refresh() {
    title_->setText(dashboardText(store_, "common.workspaces"_key));
    const QColor text = palette().color(QPalette::Text);
    bool canClone = store_.canCloneApps();
    bool websites = websiteClonesSupported(store_);

    newCloneMenuButton_->setVisible(canClone);
    newCloneMenuButton_->setText(dashboardText(store_, "workspace.entry.create_clone"_key));
    // Taken from the button's text, so it must follow setText or a language change would leave the
    // old name behind.
    newCloneMenuButton_->setAccessibleName(newCloneMenuButton_->text());
    newCloneMenuButton_->setIcon(cachedSymbolIcon("square.on.square", text));
    // Restyling polishes the button again: only when the look changed (a tab switch does not).
    const QString style =
        QStringLiteral("QToolButton { padding: 0 14px; border-radius: 10px; background: %1; border: 1px solid %2;"
                       " font-size: 13px; font-weight: 500; } QToolButton::menu-indicator { image: none; }"
                       " QToolButton:focus { border: 2px solid %3; }")
            .arg(withOpacity(Palette::controlFill(palette()), 0.48).name(QColor::HexArgb),
                 Palette::hairline(palette()).name(QColor::HexArgb), palette().color(QPalette::Highlight).name());
    if (newCloneMenuButton_->styleSheet() != style) newCloneMenuButton_->setStyleSheet(style);
    // The two clone controls exclude each other. If apps can be cloned, websites are reached
    // through the menu; if only websites can, this button stands alone; if neither, both are
    // hidden.
    newWebsiteCloneButton_->setVisible(!canClone && websites);
    newWebsiteCloneButton_->setText(dashboardText(store_, "common.new_website_clone"_key));
    newWebsiteCloneButton_->setAccessibleName(newWebsiteCloneButton_->text());

    const auto& workspaces = store_.workspaces();
    // Empty when nothing is selected or the selected ID matches no workspace, which leaves the
    // launch button disabled below.
    auto selected = workspaces.workspace(workspaces.selectedWorkspaceID());
    bool launching = workspaces.selectedWorkspaceID() && workspaces.isLaunchingSelectedWorkspace();
    launchAll_->setText(dashboardText(store_, launching ? "workspace.launching"_key : "workspace.launch_all"_key));
    launchAll_->setAccessibleName(launchAll_->text());
    // While the selected workspace launches, a turning indicator stands where the symbol was.
    launchProgress_->setRunning(launching);
    // Skipped during a launch so the symbol does not return beside the indicator; the refresh
    // after the launch puts it back.
    if (!launching) launchAll_->setIcon(cachedSymbolIcon("play.fill", Qt::white));
    // A launch of any workspace blocks the button, not just one of the selected workspace. If A is
    // launching and the user switches to B, the button reads as launch-all again but stays
    // disabled until A is done.
    launchAll_->setEnabled(!workspaces.launchingWorkspaceID() && selected && !selected->entries.empty());
}

// Starts from an empty menu, so repeated filling adds no duplicates. Clearing also deletes the old
// actions, which the menu owns, and their connections with them.
void TitleRow::fillNewCloneMenu() {
    newCloneMenu_->clear();
    if (!store_.canCloneApps()) return;
    const QColor text = palette().color(QPalette::Text);
    QAction* app = newCloneMenu_->addAction(symbolIcon("square.on.square", text), dashboardText(store_, "common.new_app_clone"_key));
    app->setObjectName(QStringLiteral("workspace.newAppClone"));
    connect(app, &QAction::triggered, this, &TitleRow::startNewAppClone);
    if (websiteClonesSupported(store_)) {
        QAction* website = newCloneMenu_->addAction(symbolIcon("person.crop.rectangle.stack", text),
                                                    dashboardText(store_, "common.new_website_clone"_key));
        // Shares its object name with the plain button, which is hidden whenever this item exists;
        // both lead to startNewWebsiteClone.
        website->setObjectName(QStringLiteral("workspace.newWebsiteClone"));
        connect(website, &QAction::triggered, this, &TitleRow::startNewWebsiteClone);
    }
}

void TitleRow::startNewAppClone() {
    // Counted before any check, so a refused start is counted too.
    store_.services().analyticsClient->track(AnalyticsCloneEntrySelected{AnalyticsCloneType::application, AnalyticsSource::workspace});
    // Asked again here because the method is public and support may have gone since the menu was
    // filled.
    if (!store_.canCloneApps()) return;
    // Comes after the support check, so the helper is not bothered for a clone that cannot be
    // made. If it is not ready, no wizard opens.
    if (!store_.helper().ensureHelperReady()) return;
    presenter_.showNewCloneWizard();
}

// Needs neither app-clone support nor the helper check, as it must also work from the plain button
// shown when apps cannot be cloned.
void TitleRow::startNewWebsiteClone() {
    store_.services().analyticsClient->track(AnalyticsCloneEntrySelected{AnalyticsCloneType::website, AnalyticsSource::workspace});
    presenter_.showNewWebsiteClone();
}

// Does nothing without a selection. The launch runs on after this returns, and its progress comes
// back through the store's signals to refresh.
void TitleRow::launchSelectedWorkspace() {
    auto id = store_.workspaces().selectedWorkspaceID();
    if (!id) return;
    // Store and ID are passed as parameters, not captured: parameters are copied into the
    // coroutine frame, while captures would die with the temporary lambda at the end of this
    // statement. The returned task is dropped on purpose, since a QCoro coroutine runs on without
    // it.
    [](QPointer<VelmarStore> store, Uuid id) -> QCoro::Task<> {
        if (!store) co_return;
        auto launch = store->launchWorkspace(id, AnalyticsSource::workspace);
        co_await std::move(launch);
    }(&store_, *id);
}

}  // namespace velmar::app
