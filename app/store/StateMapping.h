#pragma once

#include <optional>
#include <vector>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/CloneProfile.h"
#include "app/model/PersistedState.h"
#include "app/model/WebsiteClone.h"
#include "app/model/Workspace.h"

// Turns the state file's records into the store's model and back.
namespace velmar::app {

inline constexpr std::size_t maximumSavedIconByteCount = 524'288;
inline constexpr char cloneBundleIdentifierPrefix[] = "com.ostry.velma.clone.";

// The model lists the store publishes.
struct ModelLists {
    std::vector<Workspace> workspaces{};
    std::vector<ApplicationDescriptor> applications{};
    std::vector<CloneProfile> clones{};
    std::vector<WebsiteCloneProfile> websiteClones{};
};

// The lists of a save, borrowed from where they are kept: a save copies none of them.
struct ModelListsView {
    const std::vector<Workspace>& workspaces;
    const std::vector<ApplicationDescriptor>& applications;
    const std::vector<CloneProfile>& clones;
    const std::vector<WebsiteCloneProfile>& websiteClones;
};

// Saved records to model values. Entries whose application, clone or website clone is not
// in the state are dropped; where a list repeats an id, its first record counts.
ModelLists modelFromState(const PersistedStateV5& state);

// The document for a save.
PersistedStateV5 stateFromModel(const ModelListsView& lists, bool didCompleteInitialDiscovery,
                                const std::optional<PendingApplicationUninstall>& pendingApplicationUninstall);
inline PersistedStateV5 stateFromModel(const ModelLists& lists, bool didCompleteInitialDiscovery,
                                       const std::optional<PendingApplicationUninstall>& pendingApplicationUninstall) {
    return stateFromModel(ModelListsView{lists.workspaces, lists.applications, lists.clones, lists.websiteClones},
                          didCompleteInitialDiscovery, pendingApplicationUninstall);
}

// Saved icon data kept only when it is small enough and decodes as a picture.
std::optional<Bytes> acceptedSavedIcon(const std::optional<Bytes>& data);

// The host of an address, or the address itself when it has none.
std::string websiteSubtitle(const std::string& urlString);

}  // namespace velmar::app
