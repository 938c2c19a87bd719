// Tools the daemon runs as the clone's owner (the registration tool, `open --before-deletion`):
// the owner can stop them, or hand them a file that never ends, so each is bounded in time and
// ended with its process group once it passes the bound.
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "platform/system/SystemTools.h"

namespace velmar::helper {

EngineResult<CommandResult> CloneEngine::runToolAsOwner(std::string_view tool, const std::vector<std::string>& arguments,
                                                        protocol::HelperErrorCode code,
                                                        std::optional<std::vector<std::string>> environment) const {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(fields_.ownerToolTimeLimit).count();
    // Where systemd starts the tool, it ends the tool's unit at the same bound.
    std::vector<std::string> command{"asuser", std::to_string(owner()), "--time-limit", std::to_string(seconds),
                                     std::string(tool)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    auto result = commandRunner().runBounded(std::string(tool::launchctl), command,
                                             {std::move(environment), {}, fields_.ownerToolTimeLimit, true});
    if (result) return std::move(*result);
    if (const auto* launch = std::get_if<Error>(&result.error())) return unexpected(unexpectedFailure(*launch));
    return unexpected(engineFailure(code, "以用户身份运行的工具未能在 " + std::to_string(seconds) + " 秒内结束，已将其终止。",
                                    std::string(tool) + ": " + describeCommandFailure(result.error())));
}

}  // namespace velmar::helper
