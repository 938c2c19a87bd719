#include "platform/system/SystemPaths.h"

#include <unistd.h>

#include <cstdlib>

namespace velmar {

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
    std::filesystem::path path(absolutePath);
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
