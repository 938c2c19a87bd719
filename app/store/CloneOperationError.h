#pragma once

#include <string>
#include <variant>

#include "app/helperclient/HelperClientError.h"
#include "app/model/ApplicationCloneCompatibilityError.h"
#include "app/model/CloneDraft.h"
#include "app/model/CloneIconAssetRepository.h"
#include "app/model/CloneIconRenderer.h"
#include "platform/values/Expected.h"

// How the store's edits, restorations and content upgrades of clones can end without their
// result.
namespace velmar::app {

enum class StorePersistenceError;

// The application chosen again for a clone's source is another one.
struct ApplicationBundleIdentifierMismatch {
    std::string expected;
    std::string actual;

    bool operator==(const ApplicationBundleIdentifierMismatch&) const = default;
};

// The daemon's or the client's error, a failed save, a refused draft or icon, a refused
// source, or the error of a service (the source's resolution, the open dialog) as it came.
using CloneOperationError =
    std::variant<HelperClientError, StorePersistenceError, CloneDraftError, CloneIconRenderingError,
                 CloneIconAssetError, ApplicationCloneCompatibilityError, ApplicationBundleIdentifierMismatch, Error>;

template <class T>
using CloneOperationResult = Expected<T, CloneOperationError>;

// The daemon failure inside an error; none for every other kind.
// The failure of an operation whose store went away while it waited.
inline CloneOperationError storeClosed() { return Error{"the store was closed"}; }

inline const protocol::HelperFailure* helperFailureOf(const CloneOperationError& error) {
    const auto* helperError = std::get_if<HelperClientError>(&error);
    return helperError ? std::get_if<protocol::HelperFailure>(helperError) : nullptr;
}

inline bool hasHelperFailureCode(const CloneOperationError& error, protocol::HelperErrorCode code) {
    const auto* failure = helperFailureOf(error);
    return failure && failure->code == code;
}

}  // namespace velmar::app
