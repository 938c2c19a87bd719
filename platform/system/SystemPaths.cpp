#include "platform/system/SystemPaths.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace velmar {

namespace {

struct LayoutEntry {
    std::string_view logical;
    std::string_view physical;
};

// The logical system paths and their places on this system. The build reads this table too
// (cmake/SystemLayout.cmake, one entry per line), so that what it installs lies where the
// programs look. Folders that only the system's package owns are below /usr, what the
// daemon writes while it runs below /var/lib.
constexpr LayoutEntry systemLayout[] = {
    {"/Applications/Velmar.app", "/usr/lib/velmar/Velmar.app"},
    {"/Applications", "/var/lib/velmar/Applications"},
    {"/Library/PrivilegedHelperTools", "/usr/libexec/velmar"},
    {"/Library/LaunchDaemons", "/usr/share/velmar/LaunchDaemons"},
    {"/Library/Application Support/Velmar/Components", "/usr/lib/velmar/Components"},
    {"/Library/Application Support/Velmar", "/var/lib/velmar"},
    {"/etc/velmar/codesign-anchors", "/usr/share/velmar/codesign-anchors"},
};

// The rest of `path` after `folder` ("" for the folder itself); none when `folder` does not
// hold it. Whole components only: "/ApplicationsX" is not in "/Applications".
std::optional<std::string_view> pathBelow(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return std::nullopt;
    auto rest = path.substr(folder.size());
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    return rest;
}

}  // namespace

std::filesystem::path physicalSystemPath(std::string_view logicalPath) {
    const LayoutEntry* best = nullptr;
    std::string_view rest;
    for (const auto& entry : systemLayout) {
        auto below = pathBelow(logicalPath, entry.logical);
        if (below && (!best || entry.logical.size() > best->logical.size())) {
            best = &entry;
            rest = *below;
        }
    }
    if (!best) return std::filesystem::path(logicalPath);
    return std::filesystem::path(std::string(best->physical) + std::string(rest));
}

SystemPaths::SystemPaths(std::filesystem::path root) : root_(std::move(root)) {
    if (root_.empty()) root_ = "/";
    root_ = root_.lexically_normal();
    if (root_.string().size() > 1 && root_.string().back() == '/') root_ = root_.parent_path();
}

SystemPaths SystemPaths::fromEnvironment() {
    const char* root = std::getenv(systemRootVariable);
    if (!root || !*root) return SystemPaths("/");
    return SystemPaths(root);
}

std::filesystem::path SystemPaths::resolve(std::string_view absolutePath) const {
    auto path = physicalSystemPath(absolutePath);
    if (isDefaultRoot()) return path;
    return root_ / path.relative_path();
}

std::filesystem::path SystemPaths::socketPath(std::string_view serviceName) const {
    return socketFolder() / (std::string(serviceName) + ".sock");
}

bool SystemPaths::isManagedBySystemd() const {
    return isDefaultRoot() && ::access("/run/systemd/system", F_OK) == 0;
}

}  // namespace velmar
