#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/protocol/EmptyMessage.h"
#include "helper/protocol/Failures.h"
#include "helper/protocol/PlanMessages.h"

// The messages of uninstalling an application: inspection into a plan, a graceful quit,
// execution of the items the user kept selected.
namespace velmar::protocol {

enum class ApplicationUninstallItemKind {
    application,
    container,
    preference,
    preferenceByHost,
    cache,
    log,
    cookie,
    savedApplicationState,
    httpStorage,
    webKit,
    applicationScript,
    applicationSupport,
    groupContainer,
    chromeData,
    xcodeData,
};

template <>
struct WireNames<ApplicationUninstallItemKind> {
    static constexpr std::array<std::string_view, 15> names{
        "application", "container",   "preference", "preferenceByHost",      "cache",
        "log",         "cookie",      "savedApplicationState",               "httpStorage",
        "webKit",      "applicationScript", "applicationSupport", "groupContainer", "chromeData",
        "xcodeData",
    };
};

enum class ApplicationUninstallItemRisk {
    normal,
    high,
    accountData,
};

template <>
struct WireNames<ApplicationUninstallItemRisk> {
    static constexpr std::array<std::string_view, 3> names{"normal", "high", "accountData"};
};

using ApplicationUninstallItemSizeState = PlanItemSizeState;

// The kinds of the user's own files a leftover folder may hold.
enum class ApplicationUninstallUserFileKind {
    passwordDatabase,
    mail,
    key,             // a private key, told by what it holds or its name
    database,
    media,
    document,
    openedDocument,  // of a type the application opens
    note,            // Markdown, Org, plain text
    savedLogin,      // saved accounts and server passwords
    userTemplate,    // a document template of the user's
    certificate,
    userMade,        // of a kind no list knows that the application does not write itself
};

template <>
struct WireNames<ApplicationUninstallUserFileKind> {
    static constexpr std::array<std::string_view, 12> names{
        "passwordDatabase", "mail", "key", "database", "media", "document", "openedDocument", "note", "savedLogin",
        "userTemplate", "certificate", "userMade"};
};

// How an item found by the application's names goes by them, where that says why it is offered
// unselected.
enum class ApplicationUninstallItemNameMatch {
    programName,     // a name the program goes by, as it spells it
    productName,     // its product's name, which the product's other programs may share
    otherSpelling,   // one of its names in another case than it spells it: it may be another's
    namedByProgram,  // an entry of the home its program's files name: the user's own writing (~/.vimrc)
};

template <>
struct WireNames<ApplicationUninstallItemNameMatch> {
    static constexpr std::array<std::string_view, 4> names{"programName", "productName", "otherSpelling",
                                                           "namedByProgram"};
};

// How many files of one kind a leftover holds.
struct ApplicationUninstallUserFileCount {
    ApplicationUninstallUserFileKind kind = ApplicationUninstallUserFileKind::document;
    std::uint64_t count = 0;

    bool operator==(const ApplicationUninstallUserFileCount&) const = default;

    Json toJson() const;
    static ApplicationUninstallUserFileCount fromJson(const Json& value);
};

enum class ApplicationUninstallDeletionMode {
    moveToTrash,  // valid on the wire; the daemon refuses to execute it
    permanentlyDelete,
};

template <>
struct WireNames<ApplicationUninstallDeletionMode> {
    static constexpr std::array<std::string_view, 2> names{"moveToTrash", "permanentlyDelete"};
};

// Identifier of the plan item that is the application bundle itself.
inline constexpr char applicationItemID[] = "application";

struct InspectApplicationUninstallRequest {
    std::string applicationPath{};
    std::string expectedBundleIdentifier{};
    // The entries of the home that the program's own files name (".viminfo"), as the
    // application read them: the daemon reads a program's files only for the names of the
    // files it finds in its leftovers. Offered, never selected, and only as entries of the home
    // the user owns. Sent only when there are some.
    std::vector<std::string> programHomeFiles{};

    bool operator==(const InspectApplicationUninstallRequest&) const = default;

    Json toJson() const;
    static InspectApplicationUninstallRequest fromJson(const Json& value);
};

struct ApplicationUninstallIdentity {
    std::string bundleIdentifier{};
    std::string displayName{};
    std::string version{};
    std::string applicationPath{};

    bool operator==(const ApplicationUninstallIdentity&) const = default;

    Json toJson() const;
    static ApplicationUninstallIdentity fromJson(const Json& value);
};

struct ApplicationUninstallPlanItem {
    std::string id{};  // "application", or a lower-case UUID text
    ApplicationUninstallItemKind kind = ApplicationUninstallItemKind::application;
    std::string path{};
    ApplicationUninstallItemRisk risk = ApplicationUninstallItemRisk::normal;
    bool isSelectedByDefault = false;
    std::optional<std::uint64_t> byteCount{};
    ApplicationUninstallItemSizeState sizeState = ApplicationUninstallItemSizeState::unavailable;
    // The other installed applications whose names the item's name is one of: it may be
    // theirs, and is never selected by default. Sent only when there are some.
    std::vector<std::string> sharedWith{};
    // What of the user's own the item holds, by kind in the kinds' order: then it is never
    // selected by default. Sent only when there are some.
    std::vector<ApplicationUninstallUserFileCount> userFiles{};
    // Not everything in it could be looked at (too large for the time, too deep, unreadable):
    // it may hold anything, and is never selected by default. Sent only when true.
    bool isContentUnknown = false;
    // How the application's names found it. Sent only when not `programName`.
    ApplicationUninstallItemNameMatch nameMatch = ApplicationUninstallItemNameMatch::programName;

    bool operator==(const ApplicationUninstallPlanItem&) const = default;

    Json toJson() const;
    // A browser profile read as "high" risk is stored as "accountData"; a missing size
    // state is "available" with a byte count and "unavailable" without.
    static ApplicationUninstallPlanItem fromJson(const Json& value);
};

// The expiry read when a plan carries none: the first moment of year 1, long past.
inline constexpr Timestamp distantPastTimestamp{-63'114'076'800.0};

struct InspectApplicationUninstallResponse {
    Uuid planID{};
    ApplicationUninstallIdentity application{};
    bool isApplicationRunning = false;
    std::vector<ApplicationUninstallPlanItem> items{};  // the application first
    Timestamp expiresAt{};
    // A process runs that may be the application but cannot be told apart from other uses of
    // its package: it is not quit, and the user is asked to quit the application. Sent only
    // when true.
    bool isApplicationPossiblyRunning = false;

    bool operator==(const InspectApplicationUninstallResponse&) const = default;

    Json toJson() const;
    // A missing or null `expiresAt` reads as `distantPastTimestamp`: the plan has expired.
    static InspectApplicationUninstallResponse fromJson(const Json& value);
};

using TerminateApplicationUninstallRequest = PlanReference<struct TerminateApplicationUninstallRequestTag>;
using TerminateApplicationUninstallResponse = EmptyMessage<struct TerminateApplicationUninstallResponseTag>;

struct ExecuteApplicationUninstallRequest {
    Uuid planID{};
    std::vector<std::string> selectedItemIDs{};
    ApplicationUninstallDeletionMode deletionMode = ApplicationUninstallDeletionMode::permanentlyDelete;

    bool operator==(const ExecuteApplicationUninstallRequest&) const = default;

    Json toJson() const;
    static ExecuteApplicationUninstallRequest fromJson(const Json& value);
};

// Reports removed items and, with their failure, the ones that were not.
using ApplicationUninstallItemResult = PlanItemResult<ApplicationUninstallItemKind>;
using ExecuteApplicationUninstallResponse = PlanExecutionResponse<ApplicationUninstallItemKind>;

}  // namespace velmar::protocol
