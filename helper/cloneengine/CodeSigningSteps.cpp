/*
 * Turns a bundle and its nested code paths into an ordered list of codesign runs without executing
 * any. A set removes duplicates after the paths are standardized, and sorting by depth settles the
 * order. That order matters because an outer signature covers the nested code as it was when
 * signed, so signing an inner item later would break it.
 */
#include "helper/cloneengine/CodeSigningSteps.h"

#include <algorithm>
#include <iterator>
#include <set>

#include "helper/shared/FileUtilities.h"

namespace velmar::helper {

namespace {

CodeSigningStep adHocStep(const std::filesystem::path& url) {
    return {url, {"--force", "--sign", "-", url.string()}};
}

std::size_t depthOf(const std::filesystem::path& path) {
    // Counts the root as an element: "/A.app/Contents" has depth 3, from "/", "A.app" and
    // "Contents".
    return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

}  // namespace

std::vector<CodeSigningStep> makeCodeSigningSteps(const std::filesystem::path& bundle,
                                                  const std::vector<std::filesystem::path>& nested) {
    const auto standardBundle = standardizedPath(bundle);
    std::set<std::string> distinct;
    for (const auto& item : nested) {
        auto standard = standardizedPath(item);
        if (standard != standardBundle) distinct.insert(standard.string());
    }
    std::vector<std::filesystem::path> ordered(distinct.begin(), distinct.end());
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        auto depthA = depthOf(a), depthB = depthOf(b);
        if (depthA != depthB) return depthA > depthB;
        return a.string() < b.string();
    });
    std::vector<CodeSigningStep> steps;
    steps.reserve(ordered.size() + 1);
    for (const auto& item : ordered) steps.push_back(adHocStep(item));
    steps.push_back(adHocStep(bundle));
    return steps;
}

}  // namespace velmar::helper
