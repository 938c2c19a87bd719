#pragma once

// What the store's test drivers share: lines flushed as they are printed, so that a test
// reads them from a driver it stopped as well, a first run that finds no applications, the
// store's first validation of the daemon, and the state of one ready clone in a workspace.
#include <cstdio>
#include <string>
#include <vector>

#include "app/model/PersistedState.h"
#include "app/store/StoreServices.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/CloneIdentity.h"

namespace velmar::app::driver {

inline void printLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// English texts, then the daemon's validation; a daemon not accepted is printed after `prefix`.
inline QCoro::Task<bool> acceptDaemon(VelmarStore& store, std::string prefix = {}) {
    store.setAppLanguage(AppLanguage::english);
    auto validating = store.helper().validateHelper();
    if (co_await std::move(validating)) co_return true;
    printLine(prefix + "error the daemon was not accepted");
    co_return false;
}

struct NoDiscovery final : CommonApplicationDiscovering {
    std::vector<PersistedApplicationRecord> discover(AppLanguage) override { return {}; }
};

// The source application (found through a bookmark of its path), the ready clone made of it
// and a workspace holding the clone.
inline PersistedStateV5 readyCloneState(const protocol::CloneIdentity& identity, const std::string& name,
                                        const std::string& applicationPath, const std::string& source,
                                        const std::string& sourceIdentifier) {
    PersistedApplicationRecord application{Uuid::random(), "Sample", sourceIdentifier, "1.0",
                                           ApplicationLocator::securityScopedBookmark(bytesOf(source))};
    PersistedCloneRecord clone;
    clone.id = identity.id;
    clone.shortID = identity.shortID;
    clone.bundleIdentifier = identity.bundleIdentifier();
    clone.sourceApplicationID = application.id;
    clone.sourceApplicationBundleIdentifier = sourceIdentifier;
    clone.sourceApplicationName = "Sample";
    clone.name = name;
    clone.installationState = CloneInstallationState::ready;
    clone.applicationPath = applicationPath;
    PersistedWorkspaceEntryRecord entry{Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}};
    PersistedStateV5 state;
    state.applications = {application};
    state.clones = {clone};
    state.workspaces = {{Uuid::random(), "Work", WorkspaceAccent::indigo, {entry}}};
    return state;
}

}  // namespace velmar::app::driver
