#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmar::gatekeeper {

using PayloadEnvironment = std::map<std::string, std::string>;

inline constexpr char userDataDirectoryVariable[] = "DISCORD_USER_DATA_DIR";

// Whether the launcher accepts the instruction's environment for the payload: none at all,
// or the one variable naming the "UserData" folder beside the payload's "Clone.app"
// (the payload lying in "<clone>/Clone.app/Contents/MacOS"). Paths compare after "." and
// ".." steps, doubled and trailing slashes are removed; links are not resolved.
bool isPermittedPayloadEnvironment(const PayloadEnvironment& environment, const std::filesystem::path& payloadPath);

// The payload's complete environment: the launcher's `inherited` entries ("NAME=value")
// with every instruction variable set, an instruction value replacing an inherited one.
std::vector<std::string> payloadEnvironmentEntries(const std::vector<std::string>& inherited,
                                                   const PayloadEnvironment& environment);

}  // namespace velmar::gatekeeper
