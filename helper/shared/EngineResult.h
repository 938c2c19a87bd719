#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "helper/protocol/Failures.h"
#include "helper/protocol/ProtocolError.h"
#include "platform/values/Expected.h"

namespace velmar::helper {

// What every clone engine step gives: its value, or the failure the caller is told.
template <class T>
using EngineResult = Expected<T, protocol::HelperFailure>;

// A failure with a fixed message and an optional detail, without diagnostic.
protocol::HelperFailure engineFailure(protocol::HelperErrorCode code, std::string_view message,
                                      std::optional<std::string> detail = std::nullopt);

// Errors that are not the engine's own: an error of the platform as the internal failure
// with its text as the detail and a diagnostic that keeps its system domain and code (so a
// staged operation can still report them), a codec error of a file as the protocol's
// failure.
protocol::HelperFailure unexpectedFailure(const Error& error);
protocol::HelperFailure unexpectedFailure(const protocol::HelperProtocolError& error);

}  // namespace velmar::helper
