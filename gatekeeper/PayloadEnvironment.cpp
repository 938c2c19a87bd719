/*
 * Decides whether an instruction's environment may reach the payload, and merges it into the
 * inherited one. The check works on the spelling of the paths and does not ask whether the folders
 * exist. The merge does no checking, so isPermittedPayloadEnvironment has to come first.
 */
#include "gatekeeper/PayloadEnvironment.h"

#include <system_error>

namespace velmar::gatekeeper {

namespace {

// A path as a file URL standardises it: absolute, "." and ".." steps removed, no
// trailing slash.
std::filesystem::path standardized(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) absolute = path;
    std::filesystem::path normal = absolute.lexically_normal();
    // A trailing slash leaves an empty filename, which parent_path() drops; the root has no
    // relative part and is kept.
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

bool isPermittedPayloadEnvironment(const PayloadEnvironment& environment, const std::filesystem::path& payloadPath) {
    if (environment.empty()) return true;
    if (environment.size() > 1) return false;
    const auto& [name, value] = *environment.begin();
    if (name != userDataDirectoryVariable) return false;

    // For "/c/Clone.app/Contents/MacOS/app" the three steps up end at "/c/Clone.app", and the only
    // accepted value is "/c/UserData".
    const std::filesystem::path macOS = standardized(payloadPath).parent_path();
    const std::filesystem::path contents = macOS.parent_path();
    const std::filesystem::path cloneApp = contents.parent_path();
    if (macOS.filename() != "MacOS" || contents.filename() != "Contents" || cloneApp.filename() != "Clone.app")
        return false;
    const std::filesystem::path expected = standardized(cloneApp.parent_path() / "UserData");
    return standardized(value) == expected;
}

std::vector<std::string> payloadEnvironmentEntries(const std::vector<std::string>& inherited,
                                                   const PayloadEnvironment& environment) {
    std::vector<std::string> entries;
    entries.reserve(inherited.size() + environment.size());
    for (const auto& entry : inherited) {
        // An entry without '=' counts as a name in full.
        const std::string name = entry.substr(0, entry.find('='));
        if (!environment.contains(name)) entries.push_back(entry);
    }
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace velmar::gatekeeper
