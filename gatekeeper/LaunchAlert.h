#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gatekeeper/LocalizedTexts.h"
#include "gatekeeper/ResourceBundle.h"
#include "platform/system/SystemPaths.h"

namespace velmar::gatekeeper {

// The alert program (Qt) that shows the launcher's alert; the launcher itself links no
// toolkit so that it starts fast.
inline constexpr char alertProgramName[] = "VelmarGatekeeperAlert";

struct LaunchAlertTexts {
    std::string title;
    std::string message;
    std::string button;

    bool operator==(const LaunchAlertTexts&) const = default;
};

// The alert's texts: the external-launch message when no token was given, the
// authorization-failed message after every failure once a token was found.
LaunchAlertTexts launchAlertTexts(bool authorizationFailed, const std::vector<std::string>& preferredLanguages,
                                  const std::optional<GatekeeperResourceBundle>& bundle);

// The alert program beside the launcher, else the one installed beside the daemon's launcher
// component; none when neither is an
// executable file.
std::optional<std::filesystem::path> findAlertProgram(const std::filesystem::path& launcherExecutable,
                                                      const SystemPaths& paths);

// Whether a display can be reached (DISPLAY or WAYLAND_DISPLAY set and not empty).
bool hasDisplay(const EnvironmentLookup& lookup);

// Shows the texts with the alert program (title, message and button as its arguments) and
// returns when the user has dismissed it. Without a display or program, or when the
// program fails, the title and message go to standard error instead.
void showLaunchAlert(const LaunchAlertTexts& texts, const std::optional<std::filesystem::path>& alertProgram,
                     bool display);

// The whole alert of the running launcher, in the user's languages.
void presentLaunchAlert(bool authorizationFailed, const std::optional<GatekeeperResourceBundle>& bundle);

}  // namespace velmar::gatekeeper
