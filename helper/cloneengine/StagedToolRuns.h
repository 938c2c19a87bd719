#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "helper/shared/CommandRunning.h"
#include "helper/shared/EngineResult.h"

// Tools run by the steps of a staged transaction (copy, signing, ownership). Such a step ends
// with a failure for the caller, or with a tool that was told to stop but whose end was not
// confirmed: the working copy may still be written to, so the transaction must not remove it.
namespace velmar::helper {

// The second case is always `CommandRunnerError::Kind::terminationUnconfirmed`.
using StepFailure = std::variant<protocol::HelperFailure, CommandRunnerError>;

template <class T>
using StepResult = Expected<T, StepFailure>;

// A record of the hashes the copy took ("ditto --content-hashes"), passed on to the signing
// runs after it, which reuse the hashes of files still as the copy left them; nothing that
// verifies ever sees it.
using ContentHashes = std::optional<std::filesystem::path>;

// "操作已取消。" without detail or diagnostic.
protocol::HelperFailure cancellationFailure();

// Runs a tool at its logical path. With a cancellation check, the tool is stopped once it
// says yes and the run fails as cancelled; without one (null or empty), the tool runs to its
// end. The tool keeps the descriptors its arguments name. A tool that cannot be started is
// an unexpected failure; the exit status is the caller's to judge.
StepResult<CommandResult> runStepTool(const CommandRunning& runner, std::string_view executable,
                                      const std::vector<std::string>& arguments, const CancellationCheck* isCancelled,
                                      const InheritedDescriptors& inherited = {});

// The failure of a step that cannot leave a tool running.
protocol::HelperFailure settledFailure(const StepFailure& failure);

// Whether a cancellation check exists and says yes.
bool isCancellationRequested(const CancellationCheck* isCancelled);

}  // namespace velmar::helper
