#pragma once

#include <string>
#include <string_view>

#include "helper/shared/CommandRunning.h"
#include "helper/shared/EngineResult.h"

namespace velmar::helper {

// A tool that ended with a non-zero status: the given code and message, the tool's standard
// error as detail (none when it is not UTF-8), and a diagnostic with the code ("copy-failed"
// for the copy tool), the tool's short name and the exit status.
protocol::HelperFailure commandFailure(const CommandResult& result, std::string_view executablePath,
                                       protocol::HelperErrorCode code, std::string_view message);

// Any error as a failure whose diagnostic names the stage it happened in (source "helper").
// A failure keeps its code, message and detail, and a stage it already names.
protocol::HelperFailure stagedFailure(const protocol::HelperFailure& failure, std::string_view stage);
protocol::HelperFailure stagedFailure(const Error& error, std::string_view stage);
protocol::HelperFailure stagedFailure(const CommandFailure& failure, std::string_view stage);

// The short text of an error used in rollback details: a failure's message and detail, each
// kept only when it is not blank, joined by a line feed.
std::string failureSummary(const protocol::HelperFailure& failure);
std::string failureSummary(const Error& error);

// How a runner error describes itself in a detail.
std::string describeCommandFailure(const CommandFailure& failure);

}  // namespace velmar::helper
