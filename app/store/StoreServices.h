#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/InterfaceSettings.h"
#include "app/model/PersistedWorkspaceRecords.h"
#include "app/catalog/ApplicationLocalizedDisplayNameResolving.h"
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

// An application bundle to open.
struct ApplicationLaunchRequest {
    std::filesystem::path applicationURL{};
    std::vector<std::string> arguments{};
    // Present: start a new instance, and accept only a bundle with this identifier (compared
    // ignoring case) at this location. Absent: open or bring forward whatever is there.
    std::optional<std::string> expectedBundleIdentifier{};

    bool operator==(const ApplicationLaunchRequest&) const = default;
};

// Why an application was not opened; the callers choose what the user sees.
enum class EntryLaunchError {
    failedToOpen,           // it could not be started
    unexpectedApplication,  // what would start is not the application asked for
};

// Opens application bundles, brings running ones forward, shows bundles in the file manager.
class EntryLaunchServing {
public:
    virtual ~EntryLaunchServing() = default;
    virtual QCoro::Task<Expected<void, EntryLaunchError>> launchApplication(ApplicationLaunchRequest request) = 0;
    // Whether a running instance of the bundle was found and brought to the front.
    virtual QCoro::Task<bool> reopenRunningApplication(std::filesystem::path url) = 0;
    virtual void revealInFinder(const std::filesystem::path& url) = 0;
    // The windows of the bundle's running processes asked to close, as the desktop closes a
    // program, and a while given for those processes to end: false while one still runs;
    // true when none is left or none had a window. Where windows cannot be reached, true.
    virtual QCoro::Task<bool> closeApplicationWindows(std::filesystem::path) { co_return true; }
};

// The program this process runs. A package's upgrade replaces the installed files under a
// running application, and the daemon serves only the program as it is installed: a process
// still running the program it replaced is refused, and can only start again.
class RunningProgramServing {
public:
    virtual ~RunningProgramServing() = default;
    // Another program lies where this one was started from.
    virtual bool isReplaced() const = 0;
    // The program now installed there is of this one's version: reinstalled, not upgraded.
    virtual bool isReplacedBySameVersion() const = 0;
    // Ends the application as a quit does, then starts the installed program in its place.
    virtual void restart() = 0;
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

}  // namespace velmar::app
