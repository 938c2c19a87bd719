#include "gatekeeper/Gatekeeper.h"

#include "gatekeeper/ChildProcess.h"
#include "gatekeeper/GatekeeperClient.h"
#include "gatekeeper/LaunchAlert.h"
#include "gatekeeper/LaunchToken.h"
#include "gatekeeper/PayloadProcessRunner.h"
#include "gatekeeper/ResourceBundle.h"
#include "platform/system/SystemPaths.h"

namespace velmar::gatekeeper {

namespace {

constexpr int alertStatus = 1;

int alert(bool authorizationFailed, const std::optional<GatekeeperResourceBundle>& bundle) {
    presentLaunchAlert(authorizationFailed, bundle);
    return alertStatus;
}

}  // namespace

int gatekeeperMain(const std::vector<std::string>& arguments) {
    const auto bundle = loadGatekeeperResourceBundle();
    const auto token = parseLaunchToken(arguments);
    if (!token) return alert(false, bundle);

    const GatekeeperClient client(SystemPaths::fromEnvironment().socketPath(gatekeeperServiceName));
    const auto instruction = client.redeem(*token);
    if (!instruction || !isExecutableFile(instruction->payloadExecutablePath)) return alert(true, bundle);

    const auto status = ClonePayloadProcessRunner::run(instruction->payloadExecutablePath, instruction->arguments,
                                                       instruction->environment);
    if (!status) return alert(true, bundle);
    return *status;
}

}  // namespace velmar::gatekeeper
