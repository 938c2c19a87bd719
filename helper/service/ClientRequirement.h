#pragma once

#include <string_view>

namespace velmar::helper {

// The code-signing requirement every caller of the application service must satisfy: the
// application ("com.ostry.velma") or the kit ("com.ostry.velmakit"), signed by our team,
// either through the leaf certificate's organizational unit or through its entitlements.
inline constexpr std::string_view clientCodeSigningRequirement =
    "(\n"
    "    identifier \"com.ostry.velma\" and anchor apple generic and (\n"
    "        certificate leaf[subject.OU] = \"KQ3ZT7MWP5\"\n"
    "        or (\n"
    "            entitlement[\"com.apple.developer.team-identifier\"] = \"KQ3ZT7MWP5\"\n"
    "            and entitlement[\"com.apple.application-identifier\"] = \"KQ3ZT7MWP5.com.ostry.velma\"\n"
    "        )\n"
    "    )\n"
    ") or (\n"
    "    identifier \"com.ostry.velmakit\" and anchor apple generic and (\n"
    "        certificate leaf[subject.OU] = \"KQ3ZT7MWP5\"\n"
    "        or (\n"
    "            entitlement[\"com.apple.developer.team-identifier\"] = \"KQ3ZT7MWP5\"\n"
    "            and entitlement[\"com.apple.application-identifier\"] = \"KQ3ZT7MWP5.com.ostry.velmakit\"\n"
    "        )\n"
    "    )\n"
    ")";

}  // namespace velmar::helper
