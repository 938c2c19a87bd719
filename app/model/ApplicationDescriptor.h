#pragma once

#include <string>
#include <variant>

#include "app/model/Workspace.h"
#include "platform/values/Bytes.h"
#include "platform/values/JsonFields.h"
#include "platform/values/Uuid.h"

namespace velmar::app {

// How an original application is found again: by its bundle identifier, or through a
// bookmark of the bundle the user chose.
struct ApplicationLocator {
    struct LaunchServices {
        std::string bundleIdentifier;
        bool operator==(const LaunchServices&) const = default;
    };
    struct SecurityScopedBookmark {
        Bytes data;
        bool operator==(const SecurityScopedBookmark&) const = default;
    };

    std::variant<LaunchServices, SecurityScopedBookmark> value{};

    static ApplicationLocator launchServices(std::string bundleIdentifier) {
        return {LaunchServices{std::move(bundleIdentifier)}};
    }
    static ApplicationLocator securityScopedBookmark(Bytes data) { return {SecurityScopedBookmark{std::move(data)}}; }

    bool operator==(const ApplicationLocator&) const = default;

    // {"launchServices": {"bundleIdentifier": …}} or {"securityScopedBookmark": {"_0": Base64}}.
    json::Json toJson() const;
    // Throws json::FieldError; exactly one case member must be present.
    static ApplicationLocator fromJson(const json::Json& value);
};

// An installed original application the application knows: a workspace entry's
// application or a clone's source.
struct ApplicationDescriptor {
    Uuid id{};
    std::string name{};  // in the current interface language
    std::string bundleIdentifier{};
    std::string version{};
    std::string symbolName{};
    WorkspaceAccent accent = WorkspaceAccent::indigo;
    ApplicationLocator locator{};

    bool operator==(const ApplicationDescriptor&) const = default;
};

}  // namespace velmar::app
