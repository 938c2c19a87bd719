#pragma once

#include <QObject>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/TextFormat.h"
#include "app/model/TextKey.h"
#include "app/model/WebsiteClone.h"
#include "app/model/Workspace.h"
#include "app/model/Toast.h"
#include "app/services/AnalyticsEvent.h"
#include "app/store/WebsiteCloneServices.h"
#include "platform/values/Expected.h"

#include <qcoro/qcorotask.h>

namespace velmar::app {

struct StoreServices;
class WorkspaceStore;

// What the website clones need of the rest of the store: the workspaces their entries sit
// in, the state file, the texts and the toast.
class WebsiteCloneStoreSiblings {
public:
    virtual ~WebsiteCloneStoreSiblings() = default;
    virtual const std::vector<Workspace>& currentWorkspaces() const = 0;
    virtual WorkspaceStore& workspaceStore() = 0;
    // Writes the state with these website clones and workspaces; false (with the
    // save-failure text set) when the file was not written.
    virtual bool commitWebsiteClones(const std::vector<WebsiteCloneProfile>& websiteClones,
                                     const std::vector<Workspace>& workspaces) = 0;
    // Takes the published entries of a removed website clone out of every workspace.
    virtual void removeWebsiteCloneEntries(const Uuid& websiteCloneID) = 0;
    virtual void showRecoveryFailure() = 0;
    // The launch state of the entries that refer to a website clone; never saved.
    virtual void setEntryLaunchState(WorkspaceEntryKind kind, const Uuid& referenceID, LaunchState state) = 0;
    virtual std::string localizedText(TextKey key, const TextArguments& arguments) const = 0;
    virtual const std::optional<Toast>& toast() const = 0;
    virtual void setToast(std::optional<Toast> toast) = 0;
};

// The website clones: their list; creating, editing, ordering, launching and removing them;
// the device preset their windows keep; and the recovery of removals an earlier run left.
// Every change is saved before it is published. Lives on the main thread, a child of the
// store; sets the window service's callbacks, each holding it weakly.
class WebsiteCloneStore final : public QObject {
    Q_OBJECT

public:
    WebsiteCloneStore(WebsiteCloneStoreSiblings& siblings, const StoreServices& services, QObject* parent);

    const std::vector<WebsiteCloneProfile>& websiteClones() const { return websiteClones_; }

    // The icon of the site a typed address names; none when the address does not normalize.
    QCoro::Task<std::optional<WebsiteMetadata>> fetchWebsiteMetadata(std::string address);
    // A new ready clone with its own data store, appended to the list and, when a workspace
    // is named, as an entry at the end of that workspace.
    QCoro::Task<Expected<WebsiteCloneProfile, WebsiteCloneError>> createWebsiteClone(
        WebsiteCloneDraft draft, std::optional<Uuid> workspaceID);
    // Name, address and icon of a ready clone whose window is closed; its device preset stays.
    Expected<WebsiteCloneProfile, WebsiteCloneError> updateWebsiteClone(const Uuid& websiteCloneID,
                                                                        const WebsiteCloneDraft& draft);
    // The dragged clone takes the target's place; false when nothing changed or was kept.
    bool moveWebsiteClone(const Uuid& draggedID, const Uuid& targetID);
    // Opens the clone's window; failures become the launch toast. False when no window opened.
    QCoro::Task<bool> launchWebsiteClone(Uuid websiteCloneID, AnalyticsSource source);
    // True when the preset is in force and kept.
    bool setWebsiteCloneDevicePreset(WebsiteCloneDevicePreset preset, const Uuid& websiteCloneID);
    // None on success, else the message a window shows.
    QCoro::Task<std::optional<std::string>> openWebsiteCloneFromWindow(Uuid websiteCloneID);
    void updateWebsiteCloneEntryLaunchState(LaunchState state, const Uuid& websiteCloneID);

    // Removal saves the clone `deleting`, closes its window, removes its data store, then
    // drops the record and its entries; a clone left `deleting` is removed by the recovery
    // at the next start. A clone that is not there is removed already. A second removal of
    // the same clone while one runs waits for it and answers as it did.
    QCoro::Task<Expected<void, WebsiteCloneError>> removeWebsiteClone(Uuid websiteCloneID);
    // Each failed removal shows the recovery toast; the others are still tried.
    QCoro::Task<> recoverWebsiteCloneDeletions();
    // The ready website clones, in list order, for the windows' menus.
    std::vector<WebsiteCloneProfile> availableWebsiteClonesForWindows() const;

    // For the rest of the store, which has committed what it publishes here.
    void publishWebsiteClones(std::vector<WebsiteCloneProfile> websiteClones);

signals:
    void websiteClonesChanged();
    // A removal ended; those waiting on one read its outcome.
    void websiteCloneRemovalEnded();

private:
    struct CheckedAddress {
        QUrl url;
        std::string text;
    };
    static Expected<CheckedAddress, WebsiteCloneError> checkedAddress(const std::string& typed);
    static std::string cloneName(const std::string& typed, const QUrl& address);
    // The icon bytes and customization a draft gives a clone.
    static Expected<std::pair<std::optional<Bytes>, std::optional<WebsiteCloneIconCustomization>>, WebsiteCloneError>
    draftIcon(const WebsiteCloneDraft& draft);
    QCoro::Task<Expected<void, WebsiteCloneError>> runRemoval(Uuid websiteCloneID);
    QCoro::Task<Expected<void, WebsiteCloneError>> openCloneWindow(Uuid websiteCloneID);
    void recordFirstWebsiteCloneLaunch();
    void installWindowCallbacks();
    std::string text(TextKey key) const { return siblings_.localizedText(key, {}); }

    WebsiteCloneStoreSiblings& siblings_;
    const StoreServices& services_;
    std::vector<WebsiteCloneProfile> websiteClones_;
    // The removals running now, shared with those that wait for them.
    struct RemovalRun {
        std::optional<Expected<void, WebsiteCloneError>> outcome{};
    };
    std::map<Uuid, std::shared_ptr<RemovalRun>> removalsInFlight_;
};

}  // namespace velmar::app
