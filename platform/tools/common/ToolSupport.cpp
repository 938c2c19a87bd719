#include "platform/tools/common/ToolSupport.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmar::tools {

void exitWithUsage(std::string_view usage) {
    std::string text = "usage: " + std::string(usage) + "\n";
    std::fputs(text.c_str(), stderr);
    std::exit(usageStatus);
}

int reportFailure(std::string_view tool, std::string_view message) {
    std::string text = std::string(tool) + ": " + std::string(message) + "\n";
    std::fputs(text.c_str(), stderr);
    return 1;
}

void resetSignals() {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace velmar::tools
