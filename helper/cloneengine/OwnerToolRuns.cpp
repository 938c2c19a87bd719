// Tools the daemon runs as the clone's owner (the registration tool, `open --before-deletion`):
// the owner can stop them, or hand them a file that never ends, so each is bounded in time and
// ended with its process group once it passes the bound.
#include "helper/cloneengine/CloneEngine.h"
#include "helper/cloneengine/ToolFailureReports.h"
#include "platform/system/SystemTools.h"

namespace velmar::helper {

namespace {

std::int64_t secondsOf(std::chrono::milliseconds limit) { return std::chrono::ceil<std::chrono::seconds>(limit).count(); }

}  // namespace

Expected<CommandResult, CommandFailure> CloneEngine::runToolAsOwner(
    std::string_view tool, const std::vector<std::string>& arguments,
    std::optional<std::vector<std::string>> environment) const {
    // Where systemd starts the tool, it ends the tool's unit at the same bound.
    std::vector<std::string> command{"asuser", std::to_string(owner()), "--time-limit",
                                     std::to_string(secondsOf(fields_.ownerToolTimeLimit)), std::string(tool)};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return commandRunner().runBounded(std::string(tool::launchctl), command,
                                      {std::move(environment), {}, fields_.ownerToolTimeLimit, true});
}

protocol::HelperFailure CloneEngine::ownerToolFailure(std::string_view tool, const CommandFailure& failure,
                                                      protocol::HelperErrorCode code) const {
    if (const auto* launch = std::get_if<Error>(&failure)) return unexpectedFailure(*launch);
    return engineFailure(code,
                         "以用户身份运行的工具未能在 " + std::to_string(secondsOf(fields_.ownerToolTimeLimit)) +
                             " 秒内结束，已将其终止。",
                         std::string(tool) + ": " + describeCommandFailure(failure));
}

}  // namespace velmar::helper
