#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmar::helper {

// One ad hoc signing run of "/usr/bin/codesign": "--force", "--sign", "-" and the path.
struct CodeSigningStep {
    std::filesystem::path url;
    std::vector<std::string> arguments;

    bool operator==(const CodeSigningStep&) const = default;
};

// The signing plan of a bundle tree: every nested item once (standardized, the bundle
// itself left out), deeper paths first and equal depths by path, then the bundle as given.
// Nested code is thus signed before whatever contains it.
std::vector<CodeSigningStep> makeCodeSigningSteps(const std::filesystem::path& bundle,
                                                  const std::vector<std::filesystem::path>& nested);

}  // namespace velmar::helper
