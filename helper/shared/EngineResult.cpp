/*
 * Builds the failures that engine steps return: fixed messages are copied into owned strings,
 * while platform and protocol errors go through HelperFailure's own conversions, chosen by
 * overload.
 */
#include "helper/shared/EngineResult.h"

namespace velmar::helper {

using protocol::HelperErrorCode;
using protocol::HelperFailure;

HelperFailure engineFailure(HelperErrorCode code, std::string_view message, std::optional<std::string> detail) {
    return {code, std::string(message), std::move(detail), std::nullopt};
}

HelperFailure unexpectedFailure(const Error& error) { return HelperFailure::fromPlatformError(error); }

HelperFailure unexpectedFailure(const protocol::HelperProtocolError& error) {
    return HelperFailure::fromProtocolError(error);
}

}  // namespace velmar::helper
