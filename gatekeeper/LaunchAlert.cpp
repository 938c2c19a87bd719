/*
 * Tells the user that a launch failed, in a window if possible and otherwise on standard error.
 * presentLaunchAlert gathers the localized texts, the alert program and the display state from the
 * process's surroundings and hands them to showLaunchAlert, which makes the choice. The other
 * steps take their inputs as parameters, so they can run without the real environment.
 */
#include "gatekeeper/LaunchAlert.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "gatekeeper/ChildProcess.h"
#include "helper/protocol/InstallationLayout.h"
#include "platform/process/ProcessInfo.h"

namespace velmar::gatekeeper {

namespace {

// A variable set to an empty value counts as not set.
bool isSet(const char* value) { return value && *value; }

// write may take only part of the text, so the rest is tried again. Any error but an interruption
// ends it silently.
void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

bool runAlertProgram(const std::filesystem::path& program, const LaunchAlertTexts& texts) {
    // The program gets its own path as argument 0, then title, message and button text, in this
    // order.
    auto child = spawnProgram(program, {program.string(), texts.title, texts.message, texts.button});
    // A failed start, a non-zero exit code and a signal number all give false, which leads to the
    // text output.
    return child && waitForTermination(*child) == 0;
}

}  // namespace

LaunchAlertTexts launchAlertTexts(bool authorizationFailed, const std::vector<std::string>& preferredLanguages,
                                  const std::optional<GatekeeperResourceBundle>& bundle) {
    using Key = GatekeeperLocalizationKey;
    const Key message = authorizationFailed ? Key::authorizationFailedMessage : Key::externalLaunchMessage;
    return {localizedText(Key::launchTitle, preferredLanguages, bundle),
            localizedText(message, preferredLanguages, bundle),
            localizedText(Key::confirm, preferredLanguages, bundle)};
}

std::optional<std::filesystem::path> findAlertProgram(const std::filesystem::path& launcherExecutable,
                                                      const SystemPaths& paths) {
    const auto components = paths.resolve(protocol::installedGatekeeperExecutablePath).parent_path();
    // The order decides: a program beside the running launcher wins over the one in the installed
    // folder.
    for (const auto& candidate : {launcherExecutable.parent_path() / alertProgramName, components / alertProgramName}) {
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

bool hasDisplay(const EnvironmentLookup& lookup) {
    return isSet(lookup("DISPLAY")) || isSet(lookup("WAYLAND_DISPLAY"));
}

void showLaunchAlert(const LaunchAlertTexts& texts, const std::optional<std::filesystem::path>& alertProgram,
                     bool display) {
    // The program is started only with a display, and this call blocks until it ends. Only its
    // success skips the text below.
    if (display && alertProgram && runAlertProgram(*alertProgram, texts)) return;
    writeAll(STDERR_FILENO, texts.title + "\n" + texts.message + "\n");
}

void presentLaunchAlert(bool authorizationFailed, const std::optional<GatekeeperResourceBundle>& bundle) {
    const LaunchAlertTexts texts = launchAlertTexts(authorizationFailed, preferredLanguagesFromEnvironment(), bundle);
    const auto lookup = [](const char* name) { return std::getenv(name); };
    std::optional<std::filesystem::path> program;
    // If the launcher's own path cannot be found, no program is looked for and the alert goes to
    // standard error.
    if (auto launcher = process::executablePath(::getpid()))
        program = findAlertProgram(*launcher, SystemPaths::fromEnvironment());
    showLaunchAlert(texts, program, hasDisplay(lookup));
}

}  // namespace velmar::gatekeeper
