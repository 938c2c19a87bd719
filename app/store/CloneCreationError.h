#pragma once

#include <variant>

#include "app/helperclient/HelperClientError.h"
#include "app/model/ApplicationCloneCompatibilityError.h"
#include "app/model/CloneAgreement.h"
#include "app/model/CloneDraft.h"

namespace velmar::app {

enum class StorePersistenceError;  // VelmarStore.h

// A clone source that is not (or no longer) among the offered ones, or not where it was.
enum class CloneSourceError { applicationUnavailable };

// Why starting, preparing or making a clone failed: the draft, the source, the agreement,
// the state file, or the daemon (a source that cannot be resolved or an icon that cannot be
// drawn travel as the client error's plain `Error`).
using CloneCreationError = std::variant<CloneDraftError, CloneSourceError, ApplicationCloneCompatibilityError,
                                        CloneAgreementError, StorePersistenceError, HelperClientError>;

// The daemon's failure inside the error, if that is what it is.
inline const protocol::HelperFailure* helperFailureOf(const CloneCreationError& error) {
    const auto* client = std::get_if<HelperClientError>(&error);
    return client ? std::get_if<protocol::HelperFailure>(client) : nullptr;
}

}  // namespace velmar::app
