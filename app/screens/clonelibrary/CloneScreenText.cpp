/*
 * Builds the clone screens' texts and reduces the nested error variants of the clone operations to
 * one message each. A ScreenText is a snapshot of the localization and language, passed to each
 * function here that produces text. The errorMessage() overloads unwrap from the outside in: a
 * deletion or operation error that holds a helper error goes to the helper overload, which
 * converts it to an ApplicationError before it is worded.
 */
#include "app/screens/clonelibrary/CloneScreenText.h"

#include "app/model/ByteCountText.h"
#include "app/model/ErrorTexts.h"
#include "app/model/QtText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// Errors that carry no text of their own are named by the generic text of their kind.
ApplicationError applicationError(const HelperClientError& error, const ScreenText& text) {
    if (const auto* failure = std::get_if<protocol::HelperFailure>(&error)) return *failure;
    if (const auto* connection = std::get_if<HelperConnectionError>(&error)) return *connection;
    if (std::holds_alternative<protocol::HelperProtocolError>(error))
        return Error{text.text("helper.error.internal_failure"_key)};
    // An alternative of HelperClientError with no branch above would make this throw
    // std::bad_variant_access, so a new one needs its own branch.
    return std::get<Error>(error);
}

}  // namespace

// The language is copied, so a ScreenText kept across a language change goes on in the old one;
// build a new one for each relabelling.
ScreenText ScreenText::of(const VelmarStore& store) {
    return {store.services().localization, store.appLanguage()};
}

// Without a localization the raw key is returned and the arguments are dropped.
std::string ScreenText::text(TextKey key, const TextArguments& arguments) const {
    return localization ? localization->text(key, language, arguments) : std::string(key.key);
}

QString ScreenText::operator()(TextKey key, const TextArguments& arguments) const {
    return qText(text(key, arguments));
}

AppLanguage ScreenText::resolvedLanguage() const {
    return localization ? localization->resolvedLanguage(language) : AppLanguage::english;
}

QString byteCountText(std::uint64_t byteCount, const ScreenText& text) {
    if (!text.localization) return QString::number(byteCount);
    return qText(app::byteCountText(byteCount, *text.localization, text.language));
}

std::string errorMessage(const HelperClientError& error, const ScreenText& text) {
    return compatibilityErrorMessage(applicationError(error, text), text.language, *text.localization);
}

std::string errorMessage(const CloneOperationError& error, const ScreenText& text) {
    if (const auto* helper = std::get_if<HelperClientError>(&error)) return errorMessage(*helper, text);
    if (std::holds_alternative<StorePersistenceError>(error)) return text.text("store.persistence.save_failed"_key);
    if (const auto* compatibility = std::get_if<ApplicationCloneCompatibilityError>(&error))
        return compatibilityErrorMessage(*compatibility, text.language, *text.localization);
    if (std::holds_alternative<CloneDraftError>(error)) return text.text("clone_edit.source_missing"_key);
    // The message is shown as it was stored, with no key lookup, so it does not follow the
    // interface language.
    if (const auto* plain = std::get_if<Error>(&error)) return plain->message;
    return text.text("helper.error.internal_failure"_key);
}

std::string errorMessage(const CloneStore::CloneDeletionError& error, const ScreenText& text) {
    if (const auto* helper = std::get_if<HelperClientError>(&error)) return errorMessage(*helper, text);
    return text.text("store.persistence.save_failed"_key);
}

// Unwraps two levels, the helper error and then the daemon's failure. A persistence error or a
// connection error gives nullopt.
std::optional<protocol::HelperErrorCode> helperFailureCode(const CloneStore::CloneDeletionError& error) {
    const auto* helper = std::get_if<HelperClientError>(&error);
    const auto* failure = helper ? std::get_if<protocol::HelperFailure>(helper) : nullptr;
    if (!failure) return std::nullopt;
    return failure->code;
}

}  // namespace velmar::app
