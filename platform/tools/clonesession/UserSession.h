#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tools/clonesession/CloneRuntime.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// What a clone's program opens for the user (a link in the user's browser, a file in the
// user's editor) runs in the user's own session, not in the clone's: started in the clone's
// home and on its bus, the user's running browser is not found and a second one refuses the
// user's profile. The clone's start records the user's session in its runtime folder; GLib's
// launches (through GIO_LAUNCH_DESKTOP) and `xdg-open` (a link first on the clone's PATH) go
// through `usersession`, which runs the program with it. The clone's own entry stays the
// clone's.
struct UserSession {
    // The desktop entry the clone was made from ("geany.desktop"); empty for other bundles.
    std::string cloneEntry;
    // The user's session environment, as the clone's start received it.
    std::vector<std::string> environment;

    Status write(const std::filesystem::path& file) const;
    static Expected<UserSession> read(const std::filesystem::path& file);

    // Whether a launch of the desktop file at `desktopFile` (GLib's GIO_LAUNCHED_DESKTOP_FILE)
    // starts the clone's own program, which stays in the clone's session.
    bool isClonesOwnEntry(std::string_view desktopFile) const;
};

inline constexpr char userSessionVariable[] = "VELMAR_USER_SESSION";

// The user's session for a clone's start with the `inherited` environment: that environment,
// or, for a start from inside a clone, the session that clone recorded.
std::vector<std::string> userSessionEnvironmentOf(const std::vector<std::string>& inherited);

// Records the user's session in the clone's runtime folder and links `opener` there as the
// clone's `xdg-open`.
Status prepareUserSessionOpener(const CloneRuntime& runtime, const UserSession& session,
                                const std::filesystem::path& opener);

// The clone's `environment` with GLib's launches and `xdg-open` going through `opener`.
std::vector<std::string> withUserSessionOpener(std::vector<std::string> environment, const CloneRuntime& runtime,
                                               const std::filesystem::path& opener);

}  // namespace velmar::tools
