#include "gatekeeper/Gatekeeper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "gatekeeper/GatekeeperClient.h"
#include "gatekeeper/LaunchAlert.h"
#include "gatekeeper/LaunchToken.h"
#include "gatekeeper/PayloadProcessRunner.h"
#include "gatekeeper/ResourceBundle.h"
#include "platform/process/StartReport.h"
#include "platform/system/SystemPaths.h"

extern char** environ;

namespace velmar::gatekeeper {

namespace {

constexpr int alertStatus = 1;

// The resource bundle is looked for only here: a start that succeeds never needs it. Whoever
// began the start hears of the failure before the alert waits for the user.
int alert(bool authorizationFailed) {
    process::reportStartFailure(authorizationFailed ? "VelmarGatekeeper: the clone could not be started"
                                                    : "VelmarGatekeeper: started without a launch token");
    presentLaunchAlert(authorizationFailed, loadGatekeeperResourceBundle());
    return alertStatus;
}

// A launch's texts, each ended by a NUL, and the lists that point into them.
constinit char launchTexts[2 * launchMessageCapacity]{};
constinit char* payloadArguments[maximumLaunchArguments + 2]{};
constinit char socketPath[4096]{};

// The launcher service's socket below the system root, as `SystemPaths` makes it; false when
// it does not fit.
bool findSocketPath() {
    constexpr std::string_view folder = "run/velmar/";
    constexpr std::string_view name = gatekeeperServiceName;
    constexpr std::string_view extension = ".sock";
    const char* root = std::getenv(systemRootVariable);
    std::string_view base = root && *root ? root : "/";
    const bool slash = base.ends_with('/');
    const std::size_t length = base.size() + (slash ? 0 : 1) + folder.size() + name.size() + extension.size();
    if (length >= sizeof socketPath) return false;
    char* at = socketPath;
    for (std::string_view part : {base, slash ? std::string_view() : std::string_view("/"), folder, name, extension}) {
        std::memcpy(at, part.data(), part.size());
        at += part.size();
    }
    *at = '\0';
    return true;
}

// A regular file (after links) that the caller may execute.
bool isExecutable(const char* path) {
    struct stat status {};
    return ::stat(path, &status) == 0 && S_ISREG(status.st_mode) && ::access(path, X_OK) == 0;
}

// Copies each text with its NUL into `launchTexts`; the copy's start.
class TextCopier {
public:
    char* copy(std::string_view text) {
        char* start = launchTexts + used_;
        std::memcpy(start, text.data(), text.size());
        start[text.size()] = '\0';
        used_ += text.size() + 1;
        return start;
    }

private:
    std::size_t used_ = 0;
};

// An instruction that sets variables is checked and run by the general runner.
int runWithEnvironment(const GrantedLaunch& granted) {
    PayloadEnvironment environment;
    for (std::size_t i = 0; i < granted.environmentCount; ++i)
        environment.emplace(granted.environment[i].first, granted.environment[i].second);
    std::vector<std::string> arguments(granted.arguments, granted.arguments + granted.argumentCount);
    const auto status =
        ClonePayloadProcessRunner::run(std::string(granted.payloadExecutablePath), arguments, environment);
    return status ? *status : alert(true);
}

}  // namespace

int launcherMain(int argc, char** argv) {
    const auto token = launchTokenIndex(argv, static_cast<std::size_t>(argc));
    if (!token) return alert(false);
    if (!findSocketPath()) return alert(true);
    const GrantedLaunch* granted = redeemLaunchToken(socketPath, argv[*token]);
    if (!granted) return alert(true);

    // The texts are views into the reply, which never outgrow it; with their NULs they fit
    // twice its room.
    TextCopier texts;
    char* payload = texts.copy(granted->payloadExecutablePath);
    if (!isExecutable(payload)) return alert(true);
    if (granted->environmentCount > 0) return runWithEnvironment(*granted);
    payloadArguments[0] = payload;
    for (std::size_t i = 0; i < granted->argumentCount; ++i) payloadArguments[i + 1] = texts.copy(granted->arguments[i]);
    payloadArguments[granted->argumentCount + 1] = nullptr;
    const auto status = runPayloadProcess(payload, payloadArguments, environ);
    return status ? *status : alert(true);
}

}  // namespace velmar::gatekeeper
