#pragma once

#include <functional>
#include <optional>

#include "app/kit/CardSurface.h"
#include "app/model/ApplicationDescriptor.h"
#include "app/model/CloneProfile.h"
#include "app/model/Workspace.h"

class QBoxLayout;
class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace velmar::app {

class ElidedLabel;

class AppIconView;
class EntryIcons;
class StatusPill;
class VelmarStore;

// What a card asks of the dashboard, one callback per action.
struct EntryCardActions {
    std::function<void()> onLaunch;
    std::function<void()> onCreateClone;
    std::function<void()> onCreateWebsiteClone;
    std::function<void()> onRevealInFinder;
    std::function<void()> onEditNote;
    std::function<void()> onEditWebsite;
    std::function<void()> onEditClone;
    std::function<void()> onRestoreClone;
    std::function<void()> onRemove;
};

// What a card shows of its entry, derived from the entry and the store at each refresh.
struct EntryCardState {
    std::optional<CloneProfile> linkedClone;
    std::optional<ApplicationDescriptor> linkedApplication;
    bool isRestoring = false;
    bool isCloneMissing = false;
    bool isUnavailable = false;
    bool hasNote = false;
    std::optional<std::string> versionText;

    static EntryCardState of(const WorkspaceEntry& entry, const VelmarStore& store);
};

// One workspace entry: its icon, title, subtitle, version, kind and status, note, the actions
// menu and the launch button. Keeps nothing but the entry it was given.
class EntryCard final : public CardSurface {
    Q_OBJECT
public:
    EntryCard(VelmarStore& store, EntryIcons& icons, WorkspaceEntry entry,
              EntryCardActions actions, QWidget* parent = nullptr);

    const WorkspaceEntry& entry() const { return entry_; }
    void setEntry(WorkspaceEntry entry);
    void setActions(EntryCardActions actions) { actions_ = std::move(actions); }
    void refresh();
    QToolButton* actionsButton() const { return menuButton_; }
    QPushButton* launchButton() const { return launch_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeStatusRow();
    void fillMenu();
    void relinkApplication();
    void beginCloneEdit();

    VelmarStore& store_;
    EntryIcons& icons_;
    WorkspaceEntry entry_;
    EntryCardActions actions_;
    AppIconView* icon_;
    ElidedLabel* title_;
    ElidedLabel* subtitle_;
    QLabel* version_;
    StatusPill* kind_;
    QWidget* status_;
    QLabel* statusDot_;
    QLabel* statusText_;
    QColor statusDotColour_;
    QLabel* note_;
    QBoxLayout* textColumn_;
    QBoxLayout* statusLine_;
    QToolButton* menuButton_;
    QMenu* menu_;
    QPushButton* launch_;
};

}  // namespace velmar::app
