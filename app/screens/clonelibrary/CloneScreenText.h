#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "app/helperclient/HelperClientError.h"
#include "app/model/Localization.h"
#include "app/model/TextFormat.h"
#include "app/store/CloneOperationError.h"
#include "app/store/CloneStore.h"

namespace velmar::app {

class VelmarStore;

// The texts of the clone screens in one interface language: the key looked up with
// "{appName}" filled in, then its arguments. A sheet that is not given the store gets one.
struct ScreenText {
    std::shared_ptr<const Localization> localization;
    AppLanguage language = AppLanguage::system;

    // In the store's language as it is now.
    static ScreenText of(const VelmarStore& store);
    QString operator()(TextKey key, const TextArguments& arguments = {}) const;
    std::string text(TextKey key, const TextArguments& arguments = {}) const;
    AppLanguage resolvedLanguage() const;
};

// A size as the file managers write it: decimal units, "0 bytes" for nothing. A count past
// the largest signed 64-bit value is written as that value.
QString byteCountText(std::uint64_t byteCount, const ScreenText& text);

// The user text of the errors the clone operations end with.
std::string errorMessage(const HelperClientError& error, const ScreenText& text);
std::string errorMessage(const CloneOperationError& error, const ScreenText& text);
std::string errorMessage(const CloneStore::CloneDeletionError& error, const ScreenText& text);

// The daemon failure code inside a deletion's error, if any.
std::optional<protocol::HelperErrorCode> helperFailureCode(const CloneStore::CloneDeletionError& error);

}  // namespace velmar::app
