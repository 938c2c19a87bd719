#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gatekeeper/ResourceBundle.h"

namespace velmar::gatekeeper {

// The four texts of the launch alert.
enum class GatekeeperLocalizationKey {
    launchTitle,
    externalLaunchMessage,
    authorizationFailedMessage,
    confirm,
};

inline constexpr std::string_view applicationNameKey = "application.name";
inline constexpr std::string_view builtInApplicationName = "Velmar";

std::string_view tableKey(GatekeeperLocalizationKey key);
// The built-in English text, used when the bundle, its language folder or the entry is missing.
std::string_view fallbackText(GatekeeperLocalizationKey key);

// The tables live in a folder the user can write, so a table's text is never used as a
// format string: the first "%@" is replaced by the name, literally, and every other
// character (another "%@", "%d", "%%") is kept as it is. The confirm text is used unchanged.
std::string formatLocalizedText(GatekeeperLocalizationKey key, std::string_view text, std::string_view name);

// The final text of a key in the preferred languages; never fails.
std::string localizedText(GatekeeperLocalizationKey key, const std::vector<std::string>& preferredLanguages,
                          const std::optional<GatekeeperResourceBundle>& bundle);

// The user's preferred languages from the locale variables, in the form "zh-CN": first the
// list of LANGUAGE (separated by ":"), then the first set of LC_ALL, LC_MESSAGES and LANG.
// Codesets and modifiers are dropped ("zh_CN.UTF-8@x" gives "zh-CN"); "C" and "POSIX" name
// no language.
using EnvironmentLookup = std::function<const char*(const char* name)>;
std::vector<std::string> preferredLanguagesFromEnvironment(const EnvironmentLookup& lookup);
std::vector<std::string> preferredLanguagesFromEnvironment();

}  // namespace velmar::gatekeeper
