#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/RawValues.h"
#include "platform/values/Bytes.h"
#include "platform/values/Uuid.h"

// Workspaces and their entries: what the user arranges and launches together.
namespace velmar::app {

enum class WorkspaceEntryKind { originalApplication, clone, website, websiteClone };

enum class WorkspaceAccent { indigo, cyan, coral, mint, amber };

// An entry's run state, for display only; never stored.
enum class LaunchState { notRunning, launching, running };

// The browser a website entry opens in: a chosen browser application, or the system's
// default browser for web pages.
struct WebsiteBrowserSelection {
    std::optional<std::string> applicationBundleIdentifier{};  // none: the system default

    static WebsiteBrowserSelection systemDefault() { return {}; }
    static WebsiteBrowserSelection application(std::string bundleIdentifier) { return {std::move(bundleIdentifier)}; }
    bool isSystemDefault() const { return !applicationBundleIdentifier; }

    bool operator==(const WebsiteBrowserSelection&) const = default;
};

// Why a website entry could not be inserted or updated; the screens choose the texts.
enum class WebsiteValidationError { emptyName, invalidURL, workspaceNotFound };

struct WorkspaceEntry {
    Uuid id{};  // also the payload when its card is dragged
    WorkspaceEntryKind kind = WorkspaceEntryKind::originalApplication;
    std::string title{};
    std::string subtitle{};
    std::string symbolName{};  // shown when the entry has no icon of its own
    WorkspaceAccent accent = WorkspaceAccent::indigo;
    // An application's, a clone's or a website clone's id; none for a website.
    std::optional<Uuid> referenceID{};
    std::optional<std::string> note{};
    std::optional<std::string> websiteURLString{};
    std::optional<Bytes> websiteIconData{};
    WebsiteBrowserSelection websiteBrowserSelection{};
    LaunchState launchState = LaunchState::notRunning;

    bool operator==(const WorkspaceEntry&) const = default;
};

struct Workspace {
    Uuid id{};
    std::string name{};
    WorkspaceAccent accent = WorkspaceAccent::indigo;
    std::vector<WorkspaceEntry> entries{};  // in display and launch order

    bool operator==(const Workspace&) const = default;
};

}  // namespace velmar::app

template <>
struct velmar::protocol::WireNames<velmar::app::WorkspaceEntryKind> {
    static constexpr std::array<std::string_view, 4> names{"originalApplication", "clone", "website", "websiteClone"};
};

template <>
struct velmar::protocol::WireNames<velmar::app::WorkspaceAccent> {
    static constexpr std::array<std::string_view, 5> names{"indigo", "cyan", "coral", "mint", "amber"};
};

template <>
struct std::hash<velmar::app::WebsiteBrowserSelection> {
    std::size_t operator()(const velmar::app::WebsiteBrowserSelection& selection) const noexcept {
        return std::hash<std::optional<std::string>>{}(selection.applicationBundleIdentifier);
    }
};
