#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/Failures.h"
#include "helper/protocol/PlanMessages.h"

// The messages of clone data deletion: an inspection answers with a plan, the execution
// names only the plan; and the direct removal of one clone.
namespace velmar::protocol {

enum class CloneDeletionItemKind {
    managedClone,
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
    diagnosticReport,
    darwinCache,
};

template <>
struct WireNames<CloneDeletionItemKind> {
    static constexpr std::array<std::string_view, 14> names{
        "managedClone", "container",         "preference", "preferenceByHost",   "cache",
        "log",          "cookie",            "savedApplicationState",            "httpStorage",
        "webKit",       "applicationScript", "applicationSupport", "diagnosticReport", "darwinCache",
    };
};

// The clone inspection never produces `diskAccessRequired`; it stays a valid wire value.
using CloneDeletionItemSizeState = PlanItemSizeState;

enum class CloneDeletionMode {
    preserveData,
    cleanKnownData,
};

template <>
struct WireNames<CloneDeletionMode> {
    static constexpr std::array<std::string_view, 2> names{"preserveData", "cleanKnownData"};
};

struct CloneDeletionIdentity {
    Uuid cloneID{};
    std::string shortID{};
    std::string bundleIdentifier{};
    std::string displayName{};  // the bundle identifier when the manifest gives no name

    bool operator==(const CloneDeletionIdentity&) const = default;

    Json toJson() const;
    static CloneDeletionIdentity fromJson(const Json& value);
};

using InspectCloneDeletionRequest = CloneReferenceRequest<struct InspectCloneDeletionRequestTag>;

struct CloneDeletionPlanItem {
    std::string id{};  // the kind's wire string, ":" and the path
    CloneDeletionItemKind kind = CloneDeletionItemKind::managedClone;
    std::string path{};
    std::optional<std::uint64_t> byteCount{};
    CloneDeletionItemSizeState sizeState = CloneDeletionItemSizeState::unavailable;

    bool operator==(const CloneDeletionPlanItem&) const = default;

    Json toJson() const;
    static CloneDeletionPlanItem fromJson(const Json& value);
};

struct InspectCloneDeletionResponse {
    Uuid planID{};
    CloneDeletionIdentity clone{};
    bool isCloneRunning = false;
    std::vector<CloneDeletionPlanItem> items{};
    Timestamp expiresAt{};

    bool operator==(const InspectCloneDeletionResponse&) const = default;

    Json toJson() const;
    static InspectCloneDeletionResponse fromJson(const Json& value);
};

using ExecuteCloneDeletionRequest = PlanReference<struct ExecuteCloneDeletionRequestTag>;
// A delivered response reports every item removed; the record allows the other form.
using CloneDeletionItemResult = PlanItemResult<CloneDeletionItemKind>;
using ExecuteCloneDeletionResponse = PlanExecutionResponse<CloneDeletionItemKind>;

struct DeleteCloneRequest {
    Uuid cloneID{};
    std::string shortID{};
    std::string bundleIdentifier{};
    CloneDeletionMode mode = CloneDeletionMode::cleanKnownData;  // required on the wire; removal ignores it

    bool operator==(const DeleteCloneRequest&) const = default;

    Json toJson() const;
    static DeleteCloneRequest fromJson(const Json& value);
};

struct DeleteCloneResponse {
    bool removedApplication = false;
    std::vector<std::string> removedDataPaths{};  // in the order they were removed

    bool operator==(const DeleteCloneResponse&) const = default;

    Json toJson() const;
    static DeleteCloneResponse fromJson(const Json& value);
};

}  // namespace velmar::protocol
