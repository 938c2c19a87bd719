/*
 * Defines the messages of the clone operations as plain aggregates, each with a toJson and a
 * static fromJson. Three templates cover the shapes that several operations share: a bare
 * reference to a clone, a clone with its application, and a rebuilt clone. Operations with fields
 * of their own get a separate struct, whose conversions are defined out of line. Because fromJson
 * initialises by position, the order in which fields are declared is part of the code: moving one
 * means moving its reader too.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "helper/protocol/EmptyMessage.h"
#include "helper/protocol/WireJson.h"
#include "platform/values/Bytes.h"

// Requests and responses of the clone operations. Decoding checks shapes only; the clone
// engine checks meanings (identity triple, icon, paths) and answers with a HelperFailure.
namespace velmar::protocol {

// Icon data of a request: at most this many bytes, and an image the decoder accepts.
inline constexpr std::size_t maximumCloneIconByteCount = 8'388'608;
// One text for both conditions on the icon, so the message alone does not tell which of them
// failed.
inline constexpr char invalidCloneIconMessage[] = "分身图标数据无效或过大。";
// The version text of a source application that has none: one em dash.
inline constexpr char missingVersionText[] = "\u2014";

// A request that names a clone by its identity triple and nothing else.
template <class Tag>
struct CloneReferenceRequest {
    // Tag is not used by any member; it only makes each operation's request a type of its own, so
    // one cannot be passed where another is expected. The aliases below name their tags in place,
    // and those structs need no definition.
    Uuid cloneID{};
    std::string shortID{};
    // Must follow from shortID, as shortID must from cloneID; the struct stores all three
    // independently and does not enforce it.
    std::string bundleIdentifier{};

    // Compares all fields in turn. Two instantiations with different tags have no common
    // comparison, even with equal contents.
    bool operator==(const CloneReferenceRequest&) const = default;

    Json toJson() const {
        // The json qualification selects the namespace function; the plain name would find this
        // member.
        return {{"cloneID", json::toJson(cloneID)}, {"shortID", shortID}, {"bundleIdentifier", bundleIdentifier}};
    }
    static CloneReferenceRequest fromJson(const Json& value) {
        // Positional: cloneID, shortID, bundleIdentifier, as declared above.
        return {json::readUuid(value, "cloneID"), json::readString(value, "shortID"),
                json::readString(value, "bundleIdentifier")};
    }
};

// A response that names the clone and its committed application.
template <class Tag>
struct CloneApplicationResponse {
    Uuid cloneID{};
    std::string shortID{};
    std::string bundleIdentifier{};
    // Extends the reference triple by the path; an operation that also reports versions uses
    // another type.
    std::string applicationPath{};

    bool operator==(const CloneApplicationResponse&) const = default;

    Json toJson() const {
        return {{"cloneID", json::toJson(cloneID)},
                {"shortID", shortID},
                {"bundleIdentifier", bundleIdentifier},
                {"applicationPath", applicationPath}};
    }
    static CloneApplicationResponse fromJson(const Json& value) {
        // Both strings at the end are required, so a response without a path is not a valid form
        // of this message.
        return {json::readUuid(value, "cloneID"), json::readString(value, "shortID"),
                json::readString(value, "bundleIdentifier"), json::readString(value, "applicationPath")};
    }
};

// The response of an operation that rebuilt a clone's content from its source.
template <class Tag>
struct CloneRebuildResponse {
    // Identifies the run of the operation, not the clone, whose identifier follows. Both are Uuid,
    // so only their order in fromJson keeps them apart.
    Uuid operationID{};
    Uuid cloneID{};
    std::string shortID{};
    std::string bundleIdentifier{};
    std::string applicationPath{};
    std::string sourceVersion{};
    // The zero is merely the value of a default-constructed response; fromJson always takes the
    // version from the JSON.
    std::int64_t launchGatekeeperVersion = 0;

    bool operator==(const CloneRebuildResponse&) const = default;

    Json toJson() const {
        return {{"operationID", json::toJson(operationID)}, {"cloneID", json::toJson(cloneID)},
                {"shortID", shortID},                       {"bundleIdentifier", bundleIdentifier},
                {"applicationPath", applicationPath},       {"sourceVersion", sourceVersion},
                {"launchGatekeeperVersion", launchGatekeeperVersion}};
    }
    static CloneRebuildResponse fromJson(const Json& value) {
        // The operation's identifier is read first because it is declared first; reading cloneID
        // here would compile and exchange the two.
        return {json::readUuid(value, "operationID"),
                json::readUuid(value, "cloneID"),
                json::readString(value, "shortID"),
                json::readString(value, "bundleIdentifier"),
                json::readString(value, "applicationPath"),
                json::readString(value, "sourceVersion"),
                json::readInteger<std::int64_t>(value, "launchGatekeeperVersion")};
    }
};

// Asks about a source application before any clone exists, hence no identity triple.
struct PreflightCloneRequest {
    std::string sourcePath{};
    std::string expectedBundleIdentifier{};

    bool operator==(const PreflightCloneRequest&) const = default;

    Json toJson() const;
    static PreflightCloneRequest fromJson(const Json& value);
};

struct PreflightCloneResponse {
    std::string bundleIdentifier{};
    std::string displayName{};
    std::string version{};
    // Starts at 1, not 0, in a response that is built field by field; decoding replaces it with
    // the value read.
    std::int64_t codeObjectCount = 1;
    bool usesAppSandbox = false;
    bool usesHardenedRuntime = false;

    bool operator==(const PreflightCloneResponse&) const = default;

    Json toJson() const;
    static PreflightCloneResponse fromJson(const Json& value);
};

// Names the new clone by cloneID and shortID only; its bundle identifier can be derived from the
// short one, so it is not sent. expectedBundleIdentifier refers to the source application.
struct CreateCloneRequest {
    Uuid cloneID{};
    std::string shortID{};
    std::string sourcePath{};
    std::string expectedBundleIdentifier{};
    std::string displayName{};
    // Empty means that the request brings no icon, which differs from an icon of zero bytes.
    std::optional<Bytes> iconPNGData{};

    bool operator==(const CreateCloneRequest&) const = default;

    Json toJson() const;
    static CreateCloneRequest fromJson(const Json& value);
};

using CreateCloneResponse = CloneApplicationResponse<struct CreateCloneResponseTag>;

// Holds the full triple of the clone as well as its source, since the content is rebuilt from
// sourcePath.
struct RestoreCloneRequest {
    Uuid cloneID{};
    std::string shortID{};
    std::string bundleIdentifier{};
    std::string sourcePath{};
    // Belongs to the application at sourcePath, not to the clone, whose identifier is
    // bundleIdentifier above.
    std::string expectedSourceBundleIdentifier{};
    std::string displayName{};
    std::optional<Bytes> iconPNGData{};

    bool operator==(const RestoreCloneRequest&) const = default;

    Json toJson() const;
    static RestoreCloneRequest fromJson(const Json& value);
};

using RestoreCloneResponse = CloneRebuildResponse<struct RestoreCloneResponseTag>;

// Has no source path: an edit concerns the name and the icon, and the name must be sent even if
// only the icon changes.
struct EditCloneRequest {
    Uuid cloneID{};
    std::string shortID{};
    std::string bundleIdentifier{};
    std::string displayName{};
    std::optional<Bytes> iconPNGData{};  // absent keeps the current icon

    bool operator==(const EditCloneRequest&) const = default;

    Json toJson() const;
    static EditCloneRequest fromJson(const Json& value);
};

using EditCloneResponse = CloneApplicationResponse<struct EditCloneResponseTag>;

// Adds the expected version of the source to what a restoration sends, so a request states both
// which application and which version it was made for.
struct UpgradeCloneContentRequest {
    Uuid cloneID{};
    std::string shortID{};
    std::string bundleIdentifier{};
    std::string sourcePath{};
    std::string expectedSourceBundleIdentifier{};
    std::string expectedSourceVersion{};
    std::string displayName{};
    Bytes iconPNGData{};  // required, unlike the other requests

    bool operator==(const UpgradeCloneContentRequest&) const = default;

    Json toJson() const;
    static UpgradeCloneContentRequest fromJson(const Json& value);
};

using UpgradeCloneContentResponse = CloneRebuildResponse<struct UpgradeCloneContentResponseTag>;

using UpgradeCloneLaunchProtectionRequest = CloneReferenceRequest<struct UpgradeCloneLaunchProtectionRequestTag>;

// A separate struct because neither template fits: CloneApplicationResponse lacks the version, and
// CloneRebuildResponse would also require an operation identifier and a source version.
struct UpgradeCloneLaunchProtectionResponse {
    Uuid cloneID{};
    std::string shortID{};
    std::string bundleIdentifier{};
    std::string applicationPath{};
    std::int64_t launchGatekeeperVersion = 0;

    bool operator==(const UpgradeCloneLaunchProtectionResponse&) const = default;

    Json toJson() const;
    static UpgradeCloneLaunchProtectionResponse fromJson(const Json& value);
};

using LaunchCloneRequest = CloneReferenceRequest<struct LaunchCloneRequestTag>;

// The fields of CloneApplicationResponse plus an optional path, which that template has no place
// for.
struct LaunchCloneResponse {
    Uuid cloneID{};
    std::string shortID{};
    std::string bundleIdentifier{};
    std::string applicationPath{};
    std::optional<std::string> userDataPath{};  // only for applications with a launch configuration

    bool operator==(const LaunchCloneResponse&) const = default;

    Json toJson() const;
    static LaunchCloneResponse fromJson(const Json& value);
};

using TerminateCloneRequest = CloneReferenceRequest<struct TerminateCloneRequestTag>;
using TerminateCloneResponse = EmptyMessage<struct TerminateCloneResponseTag>;

}  // namespace velmar::protocol
