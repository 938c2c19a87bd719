#include "gatekeeper/LaunchToken.h"

namespace velmar::gatekeeper {

std::optional<std::string> parseLaunchToken(const std::vector<std::string>& arguments) {
    std::vector<std::string> values;
    for (std::size_t index = 0; index < arguments.size();) {
        if (arguments[index] != launchTokenOption) {
            ++index;
            continue;
        }
        if (index + 1 >= arguments.size()) return std::nullopt;
        values.push_back(arguments[index + 1]);
        index += 2;
    }
    if (values.size() != 1 || values.front().empty()) return std::nullopt;
    return values.front();
}

}  // namespace velmar::gatekeeper
