#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/Workspace.h"
#include "platform/values/Bytes.h"
#include "platform/values/JsonFields.h"
#include "platform/values/Uuid.h"

// The state file's records of registered applications and of workspaces with their entries.
// Each mirrors a model value without what the store derives again when it loads (titles
// of referenced items, symbols, accents of applications, run states).
namespace velmar::app {

// The stored form of an `ApplicationDescriptor`.
struct PersistedApplicationRecord {
    Uuid id{};
    std::string name{};
    std::string bundleIdentifier{};
    std::string version{};
    ApplicationLocator locator{};

    bool operator==(const PersistedApplicationRecord&) const = default;

    json::Json toJson() const;
    static PersistedApplicationRecord fromJson(const json::Json& value);
};

// What an entry opens: {"application": {"applicationID": …}}, {"clone": {"cloneID": …}},
// {"website": {"name": …, "urlString": …}} or {"websiteClone": {"websiteCloneID": …}}.
struct PersistedWorkspaceEntryPayload {
    struct Application {
        Uuid applicationID;
        bool operator==(const Application&) const = default;
    };
    struct Clone {
        Uuid cloneID;
        bool operator==(const Clone&) const = default;
    };
    struct Website {
        std::string name;  // the entry's title
        std::string urlString;
        bool operator==(const Website&) const = default;
    };
    struct WebsiteClone {
        Uuid websiteCloneID;
        bool operator==(const WebsiteClone&) const = default;
    };

    // In the order of `WorkspaceEntryKind`.
    std::variant<Application, Clone, Website, WebsiteClone> value{};

    WorkspaceEntryKind kind() const { return static_cast<WorkspaceEntryKind>(value.index()); }

    bool operator==(const PersistedWorkspaceEntryPayload&) const = default;

    json::Json toJson() const;
    // Exactly one case member; others are ignored.
    static PersistedWorkspaceEntryPayload fromJson(const json::Json& value);
};

struct PersistedWorkspaceEntryRecord {
    Uuid id{};
    PersistedWorkspaceEntryPayload payload{};
    std::optional<std::string> note{};
    std::optional<Bytes> websiteIconData{};
    std::optional<std::string> websiteBrowserBundleIdentifier{};  // none: the system's default browser

    bool operator==(const PersistedWorkspaceEntryRecord&) const = default;

    json::Json toJson() const;
    static PersistedWorkspaceEntryRecord fromJson(const json::Json& value);
};

struct PersistedWorkspaceRecord {
    Uuid id{};
    std::string name{};
    WorkspaceAccent accent = WorkspaceAccent::indigo;
    std::vector<PersistedWorkspaceEntryRecord> entries{};  // in display order

    bool operator==(const PersistedWorkspaceRecord&) const = default;

    json::Json toJson() const;
    static PersistedWorkspaceRecord fromJson(const json::Json& value);
};

}  // namespace velmar::app
