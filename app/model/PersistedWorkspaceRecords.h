#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/RecordMembers.h"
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

    template <class Members>
    void writeMembers(Members& members) const {
        members.required("bundleIdentifier", bundleIdentifier);
        members.required("id", id);
        members.required("locator", locator);
        members.required("name", name);
        members.required("version", version);
    }

    json::Json toJson() const;
    static PersistedApplicationRecord fromJson(const json::Json& value);
};

// What an entry opens: {"application": {"applicationID": …}}, {"clone": {"cloneID": …}},
// {"website": {"name": …, "urlString": …}} or {"websiteClone": {"websiteCloneID": …}}.
struct PersistedWorkspaceEntryPayload {
    struct Application {
        Uuid applicationID;
        bool operator==(const Application&) const = default;
        template <class Members>
        void writeMembers(Members& members) const {
            members.required("applicationID", applicationID);
        }
    };
    struct Clone {
        Uuid cloneID;
        bool operator==(const Clone&) const = default;
        template <class Members>
        void writeMembers(Members& members) const {
            members.required("cloneID", cloneID);
        }
    };
    struct Website {
        std::string name;  // the entry's title
        std::string urlString;
        bool operator==(const Website&) const = default;
        template <class Members>
        void writeMembers(Members& members) const {
            members.required("name", name);
            members.required("urlString", urlString);
        }
    };
    struct WebsiteClone {
        Uuid websiteCloneID;
        bool operator==(const WebsiteClone&) const = default;
        template <class Members>
        void writeMembers(Members& members) const {
            members.required("websiteCloneID", websiteCloneID);
        }
    };

    // The JSON names of the cases, in the order of the alternatives and of `WorkspaceEntryKind`.
    static constexpr std::string_view caseNames[] = {"application", "clone", "website", "websiteClone"};

    // In the order of `WorkspaceEntryKind`.
    std::variant<Application, Clone, Website, WebsiteClone> value{};

    WorkspaceEntryKind kind() const { return static_cast<WorkspaceEntryKind>(value.index()); }

    bool operator==(const PersistedWorkspaceEntryPayload&) const = default;

    // One member, named after the case.
    template <class Members>
    void writeMembers(Members& members) const {
        std::visit([&](const auto& payload) { members.required(caseNames[value.index()], payload); }, value);
    }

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

    template <class Members>
    void writeMembers(Members& members) const {
        members.required("id", id);
        members.optional("note", note);
        members.required("payload", payload);
        members.optional("websiteBrowserBundleIdentifier", websiteBrowserBundleIdentifier);
        members.optional("websiteIconData", websiteIconData);
    }

    json::Json toJson() const;
    static PersistedWorkspaceEntryRecord fromJson(const json::Json& value);
};

struct PersistedWorkspaceRecord {
    Uuid id{};
    std::string name{};
    WorkspaceAccent accent = WorkspaceAccent::indigo;
    std::vector<PersistedWorkspaceEntryRecord> entries{};  // in display order

    bool operator==(const PersistedWorkspaceRecord&) const = default;

    template <class Members>
    void writeMembers(Members& members) const {
        members.required("accent", accent);
        members.required("entries", entries);
        members.required("id", id);
        members.required("name", name);
    }

    json::Json toJson() const;
    static PersistedWorkspaceRecord fromJson(const json::Json& value);
};

}  // namespace velmar::app
