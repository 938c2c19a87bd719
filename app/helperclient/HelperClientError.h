#pragma once

#include <string>
#include <variant>

#include "app/model/HelperConnectionError.h"
#include "helper/protocol/Failures.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/ProtocolError.h"
#include "platform/values/Expected.h"

namespace velmar::app {

// How a request to the daemon can end without its reply message: the daemon's (or the
// client's own) failure, a daemon that cannot be reached, a message that cannot be coded,
// or an error of the connection itself, passed on unchanged.
using HelperClientError =
    std::variant<protocol::HelperFailure, HelperConnectionError, protocol::HelperProtocolError, Error>;

template <class T>
using HelperResult = Expected<T, HelperClientError>;

// An encoder's error as a client error.
HelperClientError clientErrorOf(protocol::HelperEncodingError error);

// The diagnostic code of a request whose deadline passed before the daemon answered.
inline constexpr char requestTimeoutDiagnosticCode[] = "request-timeout";
// Whether the request ended at its deadline: the daemon may still be at work.
bool isRequestTimeout(const HelperClientError& error);

// For logs and test output.
std::string describe(const HelperClientError& error);

}  // namespace velmar::app
