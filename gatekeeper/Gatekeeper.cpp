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

// The resource bundle is looked for only here: a start that succeeds never needs it.
int alert(bool authorizationFailed) {
    presentLaunchAlert(authorizationFailed, loadGatekeeperResourceBundle());
    return alertStatus;
}

}  // namespace

int gatekeeperMain(const std::vector<std::string>& arguments) {
    const auto token = parseLaunchToken(arguments);
    if (!token) return alert(false);

    const GatekeeperClient client(SystemPaths::fromEnvironment().socketPath(gatekeeperServiceName));
    const auto instruction = client.redeem(*token);
    if (!instruction || !isExecutableFile(instruction->payloadExecutablePath)) return alert(true);

    const auto status = ClonePayloadProcessRunner::run(instruction->payloadExecutablePath, instruction->arguments,
                                                       instruction->environment);
    if (!status) return alert(true);
    return *status;
}

}  // namespace velmar::gatekeeper
