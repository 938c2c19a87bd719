// launchctl: "asuser UID COMMAND …" runs a command in the user's login context (ended once it has
// run SECONDS with "--time-limit SECONDS" where systemd starts it; elsewhere whoever ran launchctl
// ends it);
// "bootout system/LABEL" and "remove LABEL" stop the daemon's job.

#include <charconv>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/SystemPaths.h"
#include "platform/tools/common/ToolSupport.h"
#include "platform/tools/launchctl/CloneSessionStart.h"
#include "platform/tools/launchctl/JobStop.h"
#include "platform/tools/launchctl/UserSession.h"
#include "platform/values/WholeNumber.h"

namespace {

using namespace velmar;

// Turns the command line into one call of runAsUser, startCloneSession or stopJob. The asuser
// forms treat whatever comes back from their helper as a failure and report it, since runAsUser
// returns only when it could not start the command. Both stopping forms meet in stop, which checks
// the label before stopJob gets it. Arguments that fit no form end in exitWithUsage.
constexpr char usage[] =
    "launchctl asuser UID [--time-limit SECONDS | --clone-session CLONE] COMMAND [ARGUMENT ...]\n"
    "       launchctl bootout system/LABEL\n"
    "       launchctl remove LABEL";
constexpr int notRunningStatus = 3;

// Job labels are reverse-DNS names; nothing else may reach a file name or a unit name.
bool isValidLabel(std::string_view label) {
    // The loop below already refuses a slash. This line adds the empty label, a leading dot and
    // "..", so "com.example.job" passes while ".job" and "a..b" do not.
    if (label.empty() || label.front() == '.' || label.find("..") != std::string_view::npos) return false;
    for (char c : label) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

int stop(const std::string& label) {
    if (!isValidLabel(label)) tools::exitWithUsage(usage);
    auto result = tools::stopJob(SystemPaths::fromEnvironment(), label);
    if (!result) return tools::reportFailure("launchctl", result.error().message);
    if (*result == tools::JobStopResult::notRunning) {
        tools::reportFailure("launchctl", "Boot-out failed: " + label + ": No such process");
        // The result of reportFailure is dropped here, so that a caller sees 3 for a job that was
        // not running.
        return notRunningStatus;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() >= 3 && arguments[0] == "asuser") {
        uid_t uid = 0;
        const std::string& text = arguments[1];
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
        // from_chars stops at the first character that is not a digit, so without the test of the
        // end "501x" would pass as 501.
        if (error != std::errc() || end != text.data() + text.size()) tools::exitWithUsage(usage);
        std::optional<std::chrono::seconds> timeLimit;
        if (arguments[2] == "--time-limit") {
            // More than four arguments means that a command follows the number, as in "asuser 501
            // --time-limit 30 ls".
            const auto seconds = wholeNumberOf<unsigned>(arguments.size() > 4 ? arguments[3] : "");
            if (!seconds || *seconds == 0) tools::exitWithUsage(usage);
            timeLimit = std::chrono::seconds(*seconds);
            // Taking out the option and its number puts the command back at index 2, where
            // runAsUser's arguments are taken from with or without a limit.
            arguments.erase(arguments.begin() + 2, arguments.begin() + 4);
        } else if (arguments[2] == "--clone-session") {
            if (arguments.size() < 5) tools::exitWithUsage(usage);
            auto failed = tools::startCloneSession(uid, arguments[3],
                                                   std::vector<std::string>(arguments.begin() + 4, arguments.end()));
            return tools::reportFailure("launchctl", failed.message);
        }
        auto failed =
            tools::runAsUser(uid, std::vector<std::string>(arguments.begin() + 2, arguments.end()), timeLimit);
        return tools::reportFailure("launchctl", failed.message);
    }
    // The prefix has seven characters, so "system/com.example.job" leaves "com.example.job".
    if (arguments.size() == 2 && arguments[0] == "bootout" && arguments[1].starts_with("system/"))
        return stop(arguments[1].substr(7));
    if (arguments.size() == 2 && arguments[0] == "remove") return stop(arguments[1]);
    tools::exitWithUsage(usage);
}
