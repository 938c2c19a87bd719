/*
 * Builds, tests and prints the client error variant according to the alternative it holds.
 */
#include "app/helperclient/HelperClientError.h"

namespace velmar::app {

HelperClientError clientErrorOf(protocol::HelperEncodingError error) {
    // Every alternative of the encoding error must convert to HelperClientError, or this does not
    // compile.
    return std::visit([](auto&& cause) -> HelperClientError { return std::move(cause); }, std::move(error));
}

bool isRequestTimeout(const HelperClientError& error) {
    const auto* failure = std::get_if<protocol::HelperFailure>(&error);
    // A failure without a diagnostic is not taken for a time-out.
    return failure && failure->diagnostic && failure->diagnostic->code == requestTimeoutDiagnosticCode;
}

std::string describe(const HelperClientError& error) {
    struct Describe {
        std::string operator()(const protocol::HelperFailure& failure) const {
            // Gives "name: text", followed by the diagnostic code in brackets when there is one,
            // such as " [request-timeout]".
            std::string text = std::string(protocol::wireName(failure.code)) + ": " + failure.displayText();
            if (failure.diagnostic) text += " [" + failure.diagnostic->code + "]";
            return text;
        }
        std::string operator()(HelperConnectionError connection) const {
            return std::string(protocol::wireName(connection));
        }
        std::string operator()(const protocol::HelperProtocolError& protocolError) const {
            return protocolError.description();
        }
        std::string operator()(const Error& other) const { return other.message; }
    };
    return std::visit(Describe{}, error);
}

}  // namespace velmar::app
