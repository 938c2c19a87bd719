/*
 * Turns errors into the texts a user reads. Daemon failures find their key in a table indexed by
 * code, with one code refined by the daemon's message; connection errors are mapped by a switch
 * and get the daemon's display name as an argument. `compatibilityErrorMessage` is the entry for
 * an error of any kind and hands each alternative of the variant to the matching function.
 * Separately, `fixedDescription` builds a Chinese text from that name and a suffix, without a text
 * key.
 */
#include "app/model/ErrorTexts.h"

#include <array>
#include <utility>

#include "helper/protocol/TextNormalization.h"

namespace velmar::app {

namespace {

using protocol::HelperErrorCode;

// In the order of the codes.
constexpr std::array<TextKey, protocol::caseCount<HelperErrorCode>()> failureKeys{
    "helper.error.update_required"_key,                   // protocolIncompatible
    "helper.error.update_required"_key,                   // unauthenticatedClient
    "helper.error.update_required"_key,                   // helperVersionIncompatible
    "helper.error.source_unavailable"_key,                // sourceUnavailable
    "helper.error.application_unsupported"_key,           // invalidSignature
    "helper.error.application_unsupported"_key,           // restrictedEntitlement
    "helper.error.application_unsupported"_key,           // unsupportedEntitlement
    "helper.error.application_unsupported"_key,           // unsupportedStructure
    "helper.error.short_id_conflict"_key,                 // shortIDConflict
    "helper.error.insufficient_space"_key,                // insufficientSpace
    "helper.error.application_unsupported"_key,           // signingFailed
    "helper.error.application_unsupported"_key,           // verificationFailed
    "helper.error.launch_failed"_key,                     // launchFailed
    "helper.error.clone_running"_key,                     // cloneRunning
    "helper.error.application_running"_key,               // applicationRunning
    "helper.error.system_application_protected"_key,      // systemApplicationProtected
    "helper.error.uninstall_plan_expired"_key,            // uninstallPlanExpired
    "helper.error.disk_access_permission_required"_key,   // diskAccessPermissionRequired
    "helper.error.cancelled"_key,                         // cancelled
    "helper.error.rollback_failed"_key,                   // rollbackFailed
    "helper.error.uninstall_failed"_key,                  // uninstallFailed
    "helper.error.invalid_request"_key,                   // invalidRequest
    "helper.error.launch_failed"_key,                     // launchAuthorizationFailed
    "helper.error.internal_failure"_key,                  // internalFailure
};

// The clone engine's fixed messages about aliases inside a bundle, matched exactly.
constexpr std::array<std::pair<std::string_view, TextKey>, 4> aliasMessageKeys{{
    {"无法清理应用副本中的快捷方式，请检查文件权限后重试。", "helper.error.alias_cleanup_failed"_key},
    {"应用包目录结构异常，无法安全处理快捷方式。", "helper.error.alias_structure_invalid"_key},
    {"应用主程序信息异常，无法安全处理快捷方式。", "helper.error.alias_structure_invalid"_key},
    {"主程序或代码文件被标记为快捷方式，请使用官方原版应用重试。", "helper.error.alias_structure_invalid"_key},
}};

// Each suffix starts with a space because it is appended directly to the daemon's name, as in "…
// Helper 尚未安装。". Owner and signature errors have their own wording here, while `localizationKey`
// gives them the same key as an incomplete installation.
std::string_view fixedSuffix(HelperConnectionError error) {
    switch (error) {
        case HelperConnectionError::notInstalled: return " 尚未安装。";
        case HelperConnectionError::incompleteInstallation:
        case HelperConnectionError::gatekeeperMissing:
        case HelperConnectionError::resourceBundleMissing: return " 安装不完整。";
        case HelperConnectionError::invalidOwner: return " 的所有者不是 root。";
        case HelperConnectionError::invalidSignature: return " 的代码签名无效。";
        case HelperConnectionError::connectionInterrupted: return " 连接已中断。";
        case HelperConnectionError::connectionInvalidated: return " 连接不可用。";
    }
    // Reached only by a value that has no case above; the description is then the bare name.
    // Leaving out a `default` lets compilers warn when a new enumerator is not handled.
    return "";
}

// Only the display name depends on the language; " Helper" is the same in all of them.
std::string helperName(AppLanguage language, const Localization& localization) {
    return localization.applicationDisplayName(language, localization.mainBundle()) + " Helper";
}

}  // namespace

// The code's numeric value is the index, with no range check, so the enumerators must count up
// from 0 in the order of the table. For example, `unsupportedStructure` stands eighth, has index 7
// and gives "helper.error.application_unsupported". A code inserted in the middle needs its entry
// at the same place, or every later code shows its neighbour's text.
TextKey localizationKey(HelperErrorCode code) { return failureKeys[static_cast<std::size_t>(code)]; }

std::string localizedMessage(const protocol::HelperFailure& failure, AppLanguage language,
                             const Localization& localization) {
    TextKey key = localizationKey(failure.code);
    // Only this code is refined by its message; the same words under another code keep the table's
    // key. The comparison is exact, so a message differing in a single character, even a
    // punctuation mark, falls back to the general text for unsupported applications.
    if (failure.code == HelperErrorCode::unsupportedStructure)
        for (const auto& [message, aliasKey] : aliasMessageKeys)
            if (failure.message == message) {
                key = aliasKey;
                break;
            }
    return localization.text(key, language);
}

std::string localizedMessageWithDetail(const protocol::HelperFailure& failure, AppLanguage language,
                                       const Localization& localization) {
    std::string message = localizedMessage(failure, language, localization);
    // A detail that is absent and one that is only white space both give the plain message, so no
    // text ends in an empty second line.
    if (!failure.detail) return message;
    auto detail = protocol::trimWhitespaceAndNewlines(*failure.detail);
    if (detail.empty()) return message;
    // With the detail "\n code 5 \n" the result is the message, one line feed and "code 5".
    return message + "\n" + std::string(detail);
}

// Sorts the errors into three texts: nothing installed, an installation that is present but
// faulty, and a daemon that cannot be reached.
TextKey localizationKey(HelperConnectionError error) {
    switch (error) {
        case HelperConnectionError::notInstalled: return "helper.connection.not_installed"_key;
        case HelperConnectionError::incompleteInstallation:
        case HelperConnectionError::gatekeeperMissing:
        case HelperConnectionError::resourceBundleMissing:
        case HelperConnectionError::invalidOwner:
        case HelperConnectionError::invalidSignature: return "helper.connection.invalid_installation"_key;
        case HelperConnectionError::connectionInterrupted:
        case HelperConnectionError::connectionInvalidated: break;
    }
    // Both connection cases break out to this line, and a value without a case ends here too, so
    // there is always a key to look up.
    return "helper.connection.unavailable"_key;
}

std::string localizedMessage(HelperConnectionError error, AppLanguage language, const Localization& localization) {
    // The name is made in the same `language` as the text it is inserted into.
    return localization.text(localizationKey(error), language, {helperName(language, localization)});
}

std::string fixedDescription(HelperConnectionError error, const Localization& localization) {
    // There is no language parameter here: the name follows the `system` setting while the suffix
    // stays Chinese.
    return helperName(AppLanguage::system, localization) + std::string(fixedSuffix(error));
}

std::string compatibilityErrorMessage(const ApplicationError& error, AppLanguage language,
                                      const Localization& localization) {
    // The alternative's value is not looked at: every compatibility error gives this one
    // recommendation.
    if (std::holds_alternative<ApplicationCloneCompatibilityError>(error))
        return localization.text("clone.compatibility.whatsapp.website_recommended"_key, language);
    // Daemon failures are shown with their detail here; callers that want the text alone use
    // `localizedMessage`.
    if (const auto* failure = std::get_if<protocol::HelperFailure>(&error))
        return localizedMessageWithDetail(*failure, language, localization);
    if (const auto* connection = std::get_if<HelperConnectionError>(&error))
        return localizedMessage(*connection, language, localization);
    if (const auto* agreement = std::get_if<CloneAgreementError>(&error))
        return agreement->localizedDescription(localization);
    // The four other alternatives have returned by now, so `Error` is the one left and its message
    // is passed on untranslated. An alternative added to the variant needs its own branch above,
    // since `std::get` throws `std::bad_variant_access` when another type is held.
    return std::get<Error>(error).message;
}

}  // namespace velmar::app
