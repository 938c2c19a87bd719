#include "helper/protocol/Operations.h"

namespace velmar::protocol {

const std::set<std::int64_t>& supportedProtocolVersions() {
    static const std::set<std::int64_t> versions{2, 3, 4};
    return versions;
}

bool isSupportedProtocolVersion(std::int64_t version) { return supportedProtocolVersions().contains(version); }

std::int64_t minimumProtocolVersion(HelperOperation operation) {
    switch (operation) {
        case HelperOperation::restoreClone:
            return 4;
        case HelperOperation::inspectApplicationUninstall:
        case HelperOperation::inspectUserSelectedApplicationUninstall:
        case HelperOperation::terminateApplicationForUninstall:
        case HelperOperation::executeApplicationUninstall:
            return 3;
        default:
            return 2;
    }
}

std::vector<HelperOperation> operationsAcceptedAt(std::int64_t protocolVersion) {
    std::vector<HelperOperation> accepted;
    for (HelperOperation operation : allCases<HelperOperation>())
        if (minimumProtocolVersion(operation) <= protocolVersion) accepted.push_back(operation);
    return accepted;
}

}  // namespace velmar::protocol
