#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "helper/shared/CallerReadability.h"
#include "helper/shared/CommandRunning.h"
#include "helper/shared/EngineResult.h"
#include "helper/protocol/UninstallMessages.h"
#include "helper/shared/DeletionPlans.h"
#include "helper/shared/RemovalPlans.h"
#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/desktopentry/UserFiles.h"
#include "platform/process/ProcessInfo.h"
#include "platform/system/SystemPaths.h"

// Uninstalling an application with the data it left in the user's Library, in two requests:
// an inspection records what would go as a plan of the user's, and an execution later removes
// the selected items of that plan and nothing else. One engine per connection; plans live in
// the registry all connections share.
namespace velmar::helper {

struct ApplicationUninstallResourceFlags {
    bool isSystemImmutable = false;
    bool isUserImmutable = false;
    bool volumeIsReadOnly = false;

    bool any() const { return isSystemImmutable || isUserImmutable || volumeIsReadOnly; }
    bool operator==(const ApplicationUninstallResourceFlags&) const = default;
};

// The immutable and append-only attributes and a read-only mount of the entry itself, reached
// from "/" without following any link.
EngineResult<ApplicationUninstallResourceFlags> readResourceFlags(const std::filesystem::path& path);

// Not empty, not "." or "..", no "..", and only ASCII letters, digits, "-", "." and "_".
bool isValidBundleIdentifier(std::string_view identifier);

// The path with its links resolved, then standardized; the standardized path when it cannot
// be resolved (it does not exist).
std::filesystem::path resolvedStandardPath(const std::filesystem::path& path);

// ASCII letters in lower case; and a path's extension so, without its dot.
std::string lowerCasedText(std::string text);
std::string lowerCasedExtension(const std::filesystem::path& path);

// Location rules shared by the inspection and the checks before execution.
bool isProtectedSystemPath(std::string_view path);
bool isPathInsideOrEqual(const std::filesystem::path& path, const std::filesystem::path& root);
bool hasLinkBelowRoot(const std::filesystem::path& root, const std::filesystem::path& path);
bool isInsideBundle(const std::filesystem::path& url);

// A folder an application may be uninstalled from: as configured, and with links resolved.
struct AllowedApplicationRoot {
    std::filesystem::path lookupURL;
    std::filesystem::path canonicalURL;
};

struct ValidatedApplicationLocation {
    std::filesystem::path url;
    ApplicationUninstallAllowedRootIdentity allowedRoot;
};

struct ApplicationMetadata {
    std::string bundleIdentifier;
    std::string displayName;
    std::string version;
    std::vector<std::string> declaredDataNames;
    std::vector<std::string> embeddedBundleIdentifiers;
};

// Where an application's identity lies: the bundle itself, or the bundle inside a wrapper.
struct ApplicationMetadataSource {
    std::filesystem::path bundleURL;
    std::filesystem::path infoURL;
    std::optional<std::string> displayNameOverride;
    bool requiresSignedIdentifier = false;
};

// A bundle of "/Applications" made from a desktop entry of the system, the names its program
// keeps its data under in the home's XDG folders, and the other such bundles beside it (which
// may claim the same names and programs).
struct GeneratedApplication {
    GeneratedApplicationOrigin origin;
    desktop::GeneratedApplicationRecord record;
    std::vector<desktop::LeftoverName> dataNames;
    desktop::GeneratedApplicationSet applications;
};

// A name fit to be one entry of a folder: not empty, not "." or "..", no "/" or NUL.
bool isPlainEntryName(std::string_view name);

struct ApplicationUninstallCandidate {
    protocol::ApplicationUninstallItemKind kind;
    std::filesystem::path url;
    protocol::ApplicationUninstallItemRisk risk = protocol::ApplicationUninstallItemRisk::normal;
    bool isSelectedByDefault = false;
    // Other installed applications that may claim it too: then it is never selected.
    std::vector<std::string> sharedWith{};
    // How the application's names found it (its product's, another case of one): said on the item.
    protocol::ApplicationUninstallItemNameMatch nameMatch = protocol::ApplicationUninstallItemNameMatch::programName;
};

using ResourceFlagsReading = std::function<EngineResult<ApplicationUninstallResourceFlags>(const std::filesystem::path&)>;
using GroupIdentifiersReading = std::function<EngineResult<std::vector<std::string>>(const std::filesystem::path&)>;
using ApplicationRunningTest = std::function<EngineResult<bool>(const std::filesystem::path&)>;
using GracefulApplicationTerminating =
    std::function<EngineResult<bool>(const std::filesystem::path&, double timeoutSeconds)>;
using SignedCodeIdentifierReading = std::function<std::optional<std::string>(const std::filesystem::path&)>;
// Resolves and opens a folder as the calling user (see openFolderAsUser); the error is for a
// reader that could not be run.
using CallerFolderOpening =
    std::function<Expected<std::variant<CallerOpenedFolder, CallerCannotOpen>>(const std::filesystem::path&)>;
using DirectoryEntryIterating = std::function<SecureFileOperations::Result<bool>(
    int directoryFd, const std::function<bool()>& shouldContinue, const std::function<bool(const std::string&)>& visitor)>;

bool mayRemoveItemOwnedBy(std::uint32_t ownerID, std::uint32_t callerID, bool callerIsAdministrator);

// What an engine is made from. Absent closures take the engine's defaults, bound to the user.
struct ApplicationUninstallEngineConfiguration {
    std::filesystem::path homeDirectory;
    std::uint32_t userID = 0;
    std::uint32_t groupID = 0;
    // Whether the user may uninstall applications that belong to someone else (root's
    // applications in "/Applications"): an administrator who confirmed it (asked only when an
    // item is someone else's); none: never.
    std::function<bool()> confirmsAdministrator;
    std::optional<std::vector<std::filesystem::path>> applicationRoots;  // default: /Applications, ~/Applications
    std::filesystem::path systemApplicationsFolder = "/Applications";
    std::shared_ptr<ApplicationUninstallPlanRegistry> registry;
    double inspectionByteCountTimeLimit = 45.0;
    ResourceFlagsReading resourceFlags = readResourceFlags;
    GroupIdentifiersReading entitlementGroupIdentifiers;
    ApplicationRunningTest isApplicationRunning;
    ApplicationRunningTest isApplicationPossiblyRunning;
    GracefulApplicationTerminating gracefulApplicationTerminator;
    std::function<double()> monotonicNow;
    DirectoryEntryIterating directoryEntryIterator = SecureFileOperations::forEachDirectoryEntry;
    std::filesystem::path darwinFoldersRoot = "/private/var/folders";
    SignedCodeIdentifierReading signedCodeIdentifier;
    SecureFileOperations::UninstallHooks fileOperationHooks;
    // How an application's location is resolved and opened as the caller before the daemon
    // looks at it. Absent: opened as the daemon itself, for tests without the reader program.
    CallerFolderOpening openFolderAsCaller;
    // Runs "/usr/bin/codesign" for the default entitlement reader.
    std::shared_ptr<const CommandRunning> commandRunner;
    // At most this many items are measured at once.
    int byteCountWorkers = 4;
    // Where the package database and the system's desktop entries lie.
    SystemPaths systemPaths;
};

class ApplicationUninstallEngine {
public:
    explicit ApplicationUninstallEngine(ApplicationUninstallEngineConfiguration configuration);

    // `programHomeFiles`: the entries of the home the program's files name, as the caller read
    // them (`InspectApplicationUninstallRequest::programHomeFiles`).
    EngineResult<protocol::InspectApplicationUninstallResponse> inspect(
        const std::string& applicationPath, const std::string& expectedBundleIdentifier, bool isUserSelected,
        const CancellationCheck& isCancelled, const std::vector<std::string>& programHomeFiles = {}) const;
    EngineResult<void> terminateApplication(const protocol::TerminateApplicationUninstallRequest& request) const;
    // Cancelled once removal has begun, it stops before the next item and reports each item it
    // did not reach as not removed, cancelled.
    EngineResult<std::vector<protocol::ApplicationUninstallItemResult>> execute(
        const protocol::ExecuteApplicationUninstallRequest& request, const CancellationCheck& isCancelled = {}) const;

    // The steps, public for the engine's own parts and their tests.
    EngineResult<ValidatedApplicationLocation> validateApplicationLocation(const std::string& path,
                                                                           bool isUserSelected) const;
    EngineResult<ApplicationMetadataSource> applicationMetadataSource(const std::filesystem::path& bundle) const;
    EngineResult<ApplicationMetadata> readApplicationMetadata(const std::filesystem::path& url) const;
    std::vector<std::string> embeddedBundleIdentifiers(const ApplicationMetadataSource& source,
                                                       const std::string& bundleIdentifier) const;

    std::vector<ApplicationUninstallCandidate> collectCandidates(const std::string& identifier, bool isPrimary) const;
    std::vector<ApplicationUninstallCandidate> diagnosticReportCandidates(const std::vector<std::string>& identifiers) const;
    std::vector<ApplicationUninstallCandidate> darwinCacheCandidates(const std::vector<std::string>& identifiers,
                                                                     const std::string& primary) const;
    std::vector<ApplicationUninstallCandidate> applicationSupportCandidates(const std::vector<std::string>& names,
                                                                            const std::string& displayName) const;
    EngineResult<std::vector<ApplicationUninstallCandidate>> groupContainerCandidates(
        const std::filesystem::path& url) const;
    std::vector<ApplicationUninstallCandidate> specialApplicationCandidates(const std::string& primary) const;

    // The Linux places of the Library's folders, in the home: configuration (~/.config, for
    // Preferences and Application Support), data (~/.local/share, Application Support), cache
    // (~/.cache, Caches) and state (~/.local/state, Saved Application State). A name is
    // proposed as one entry of each, matched exactly; `supportOnly` keeps to the two that
    // stand for Application Support.
    std::vector<ApplicationUninstallCandidate> homeFolderCandidates(const std::string& name, bool isSelected,
                                                                    bool supportOnly = false) const;
    // The folders a generated application's name goes by in the same four folders, and in its
    // family's folder there ("xfce4/terminal" of "xfce4-terminal",
    // `desktop::LeftoverName::familyFolder`), and KDE's settings file of a program's name
    // ("~/.config/kcalcrc"): as the name is spelled, with `isSelected`; in another case of its
    // letters, offered unselected as another spelling. A family's folder spelled as another of
    // the program's own `spellings` is as spelled.
    std::vector<ApplicationUninstallCandidate> programNameCandidates(const desktop::LeftoverName& name, bool isSelected,
                                                                     const std::vector<desktop::LeftoverName>& spellings) const;
    // The user's autostart entries and desktop entries that start a generated application's
    // program: by its entry's file id, or by the program their Exec line runs (behind `env`,
    // `sh -c` or an interpreter; never a shell or interpreter by itself). One another installed
    // application also runs is offered unselected, with that application named.
    std::vector<ApplicationUninstallCandidate> desktopEntryCandidates(const GeneratedApplication& application) const;
    // A generated application's folders by the names it goes by (`dataNames`) in the XDG
    // folders, and the entries it keeps in the home itself (`desktop::programHomeEntries`, with
    // the names its program's files give); for a program that keeps accounts (a browser, a
    // mail program) all of them its account data, never selected.
    std::vector<ApplicationUninstallCandidate> programFolderCandidates(const GeneratedApplication& application,
                                                                       const std::set<std::string>& namedHomeFiles,
                                                                       bool keepsAccounts) const;
    // The bundle taken as made from a desktop entry only when it lies right in
    // "/Applications", is root's and no one else can write it; read with every such bundle
    // beside it.
    std::optional<GeneratedApplication> generatedApplication(const std::filesystem::path& bundle) const;
    // Whether a generated application's program is gone: its entry is no longer on disk and,
    // for a Debian package, the package database no longer lists it.
    bool isGeneratedProgramGone(const GeneratedApplicationOrigin& origin) const;
    // ~/.config, ~/.local/share, ~/.cache and ~/.local/state of the home as resolved.
    std::vector<std::filesystem::path> homeDataFolders() const;

    std::vector<std::filesystem::path> perUserDarwinFolders() const;
    std::optional<std::filesystem::path> userDataRoot(const std::filesystem::path& url) const;

    // Fills sizes; never fails, never reorders. Gives, in the items' order, what each holds of
    // the user's own (`desktop::tellLeftoverFile`, with the types of documents the application
    // opens), seen on the same walk; an item not measured whole is not known whole.
    std::vector<desktop::UserFileTally> countBytes(std::vector<protocol::ApplicationUninstallPlanItem>& items,
                                                   std::vector<ApplicationUninstallPlanTarget>& targets,
                                                   const CancellationCheck& isCancelled,
                                                   const desktop::DocumentSuffixes& opened = {}) const;
    // Settles what the tallies could not tell by names alone: the files the program's own files
    // name (`namesSpelledByProgramFiles`) are its own, the rest the user's.
    void settleUserFiles(std::vector<desktop::UserFileTally>& userFiles,
                         const std::optional<desktop::GeneratedApplicationRecord>& program) const;

    EngineResult<void> verifyUninstallTarget(const ApplicationUninstallPlanTarget& target,
                                             const ApplicationUninstallPlan& plan) const;
    EngineResult<std::filesystem::path> validatedApplicationRoot(const ApplicationUninstallPlanTarget& target,
                                                                 const std::filesystem::path& applicationURL) const;
    EngineResult<void> recheckUserDataTarget(const ApplicationUninstallPlanTarget& target) const;

    const std::filesystem::path& homeDirectory() const { return homeDirectory_; }
    const std::filesystem::path& canonicalHomeLibrary() const { return canonicalHomeLibrary_; }
    std::uint32_t userID() const { return configuration_.userID; }
    std::uint32_t groupID() const { return configuration_.groupID; }
    // The rule above for this engine's user.
    bool mayRemoveApplicationOwnedBy(std::uint32_t ownerID) const {
        return mayRemoveItemOwnedBy(ownerID, userID(),
                                    ownerID != userID() && configuration_.confirmsAdministrator &&
                                        configuration_.confirmsAdministrator());
    }
    const ApplicationUninstallEngineConfiguration& configuration() const { return configuration_; }

private:
    // The application's location as the caller resolved and opened it; one failure for every
    // path the caller cannot reach, whether or not something is there.
    EngineResult<CallerOpenedFolder> openLocationAsCaller(const std::filesystem::path& requested) const;
    // A plan's item and target for a candidate; none for a candidate that cannot be kept.
    EngineResult<std::optional<std::pair<protocol::ApplicationUninstallPlanItem, ApplicationUninstallPlanTarget>>>
    makePlanEntry(const ApplicationUninstallCandidate& candidate, const std::string& bundleIdentifier,
                  const std::optional<ApplicationUninstallAllowedRootIdentity>& allowedRoot) const;
    EngineResult<std::filesystem::path> removalRoot(const ApplicationUninstallPlanTarget& target) const;
    // `kept`: the plan's items inside it the user did not select, which stay.
    EngineResult<void> removeTarget(const ApplicationUninstallPlanTarget& target,
                                    const std::vector<std::filesystem::path>& kept = {}) const;
    // The unselected items of the plan inside each selected one, by the selected one's id.
    static std::map<std::string, std::vector<std::filesystem::path>> keptInside(
        const ApplicationUninstallPlan& plan, const std::vector<ApplicationUninstallPlanTarget>& selected);
    // The application first; once it is gone, every further item gets its own result, what is
    // kept inside it staying. A cancel is looked at before each item.
    std::vector<protocol::ApplicationUninstallItemResult> removeSelectedTargets(
        const std::vector<ApplicationUninstallPlanTarget>& ordered,
        const std::map<std::string, std::vector<std::filesystem::path>>& kept, const CancellationCheck& isCancelled) const;
    // The plan of the user's, looked up and checked to be the user's.
    EngineResult<ApplicationUninstallPlan> ownedPlan(const Uuid& planID) const;

    ApplicationUninstallEngineConfiguration configuration_;
    std::filesystem::path homeDirectory_;
    std::filesystem::path canonicalHomeLibrary_;
    std::filesystem::path darwinFoldersRoot_;
    std::vector<AllowedApplicationRoot> applicationRoots_;
};

// Process listing and the graceful quit the engine uses by default. The application's
// processes are those its claim names (`desktop::GeneratedApplicationSet`): running from the
// bundle or a script in it, and for a bundle of root's made from a desktop entry, running its
// entry's own program, in its sandbox or coming of a start of it; never a clone's, never a
// process it cannot tell apart (another program of its package), which is only reported.
EngineResult<std::vector<process::ProcessEntry>> listUserProcesses(std::uint32_t userID);
std::vector<process::ProcessEntry> processesOfApplication(const std::filesystem::path& application,
                                                          std::uint32_t userID,
                                                          const std::vector<process::ProcessEntry>& processes);
EngineResult<bool> isApplicationRunningDefault(const std::filesystem::path& application, std::uint32_t userID);
// Whether a process of the user runs another program of a generated application's package:
// it may be the application, and is not quit; the user is asked to quit it.
EngineResult<bool> isApplicationPossiblyRunningDefault(const std::filesystem::path& application, std::uint32_t userID);
EngineResult<bool> terminateApplicationGracefully(const std::filesystem::path& application, std::uint32_t userID,
                                                  double timeoutSeconds, const std::function<double()>& monotonicNow);

// Whether a user belongs to the administrators' groups ("sudo" or "admin").
bool isAdministratorAccount(std::uint32_t userID, std::uint32_t groupID);

// The one rule of who may remove what someone else owns: its owner, or an administrator.
// Inspection, termination and execution of an uninstall ask it of the application, and the
// daemon's own removal of what root owns.
bool mayRemoveItemOwnedBy(std::uint32_t ownerID, std::uint32_t callerID, bool callerIsAdministrator);

// Seconds on the monotonic clock.
double monotonicSeconds();

}  // namespace velmar::helper
