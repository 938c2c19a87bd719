#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/InterfaceSettings.h"
#include "app/model/PersistedWorkspaceRecords.h"
#include "platform/values/Expected.h"

// The platform services the store calls, each behind a small interface so that tests hand
// in doubles.
namespace velmar::app {

// The common applications installed on this machine, offered on the first run.
class CommonApplicationDiscovering {
public:
    virtual ~CommonApplicationDiscovering() = default;
    virtual std::vector<PersistedApplicationRecord> discover(AppLanguage language) = 0;
};

// Finds a registered application on disk: where it is, a renewed bookmark when the stored
// one had gone stale, and the application as it reads there now (name and version may have
// changed with an update).
struct ApplicationResolution {
    std::filesystem::path url;
    std::optional<Bytes> refreshedBookmarkData{};
    std::optional<PersistedApplicationRecord> currentRecord{};
};

class ApplicationResolving {
public:
    virtual ~ApplicationResolving() = default;
    virtual Expected<ApplicationResolution> resolve(const ApplicationDescriptor& application) = 0;
};

// The name of the application bundle at a location in an interface language; none when the
// bundle names itself in no way that can be read.
class ApplicationLocalizedDisplayNameResolving {
public:
    virtual ~ApplicationLocalizedDisplayNameResolving() = default;
    virtual std::optional<std::string> resolve(const std::filesystem::path& url, AppLanguage language) = 0;
};

// Lets the user choose application bundles (a modal open dialog): new ones to register, or
// a registered one again. Nothing when the user cancels; an error when the choice is not
// acceptable.
class ApplicationAccessServing {
public:
    virtual ~ApplicationAccessServing() = default;
    virtual Expected<std::vector<PersistedApplicationRecord>> chooseApplications() = 0;
    virtual Expected<std::optional<PersistedApplicationRecord>> chooseReplacementApplication(
        const std::string& expectedBundleIdentifier) = 0;
};

// Shows bundles in the file manager.
class EntryLaunchServing {
public:
    virtual ~EntryLaunchServing() = default;
    virtual void revealInFinder(const std::filesystem::path& url) = 0;
};

// Whether this copy of the application may clone applications, for an interface language.
class AppCloneAvailabilityProviding {
public:
    virtual ~AppCloneAvailabilityProviding() = default;
    virtual bool canCloneApps(AppLanguage language) const = 0;
};

// Always available.
class UnrestrictedAppCloneAvailabilityProvider final : public AppCloneAvailabilityProviding {
public:
    bool canCloneApps(AppLanguage) const override { return true; }
};

// Shows a bundle selected in the desktop's file manager.
class FileManagerEntryLaunchService final : public EntryLaunchServing {
public:
    void revealInFinder(const std::filesystem::path& url) override;
};

}  // namespace velmar::app
