/*
 * Helpers that compare paths, remove items and attributes, and put lists in order. The two path
 * functions work on text alone without touching the disk. isPathWithin does not normalize, so both
 * its arguments should already have the plain form that standardizedPath gives.
 */
#include "helper/cloneengine/FileUtilities.h"

#include <sys/xattr.h>

#include <algorithm>

#include "platform/fs/FileOps.h"

namespace velmar::helper {

std::filesystem::path standardizedPath(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    // Normalizing keeps a trailing separator: "/a/b/../c/" becomes "/a/c/" and only then "/a/c".
    // The size test in the loop keeps "/" from becoming empty.
    auto text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool isPathWithin(std::string_view path, std::string_view folder) {
    if (path == folder) return true;
    // The root already ends in the separator, so the test below would fail for "/a", where the
    // character at index 1 is "a".
    if (folder == "/") return path.starts_with('/');
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

Status removeItemIfPresent(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {};
    std::filesystem::remove_all(path, error);
    if (error) return failure(path.string() + ": " + error.message(), error.value());
    return {};
}

void removeItemQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

int removeExtendedAttribute(const std::filesystem::path& path, std::string_view name) {
    return ::lremovexattr(path.c_str(), fs::storedAttributeName(name).c_str());
}

void sortManifestsByCreation(std::vector<protocol::HelperCloneManifest>& manifests) {
    std::stable_sort(manifests.begin(), manifests.end(),
                     [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
}

void sortOperationIdentifiers(std::vector<Uuid>& identifiers) {
    std::stable_sort(identifiers.begin(), identifiers.end(),
                     [](const Uuid& a, const Uuid& b) { return a.text() < b.text(); });
}

}  // namespace velmar::helper
