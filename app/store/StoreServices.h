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

// Finds a registered application on disk.
struct ApplicationResolution {
    std::filesystem::path url;
};

class ApplicationResolving {
public:
    virtual ~ApplicationResolving() = default;
    virtual Expected<ApplicationResolution> resolve(const ApplicationDescriptor& application) = 0;
};

// Lets the user choose an application bundle again (a modal open dialog). None when the
// user cancels; an error when the choice is not acceptable.
class ApplicationAccessServing {
public:
    virtual ~ApplicationAccessServing() = default;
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
