/*
 * Checks which text the user sees for a helper failure, a connection error or another error raised
 * while a clone is checked. A failure's code selects a localization key and the key selects the
 * text; the daemon's own message matters only when it exactly equals one of a few known alias
 * messages. The tests use the shipped tables, so changed wording there can fail the checks that
 * spell out a sentence, while checks that look up the expected text by key follow the tables.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/model/ErrorTexts.h"
#include "tests/app/model/ModelTestSupport.h"

namespace velmar::app {
namespace {

using protocol::HelperErrorCode;
using protocol::HelperFailure;
using testing::shippedLocalization;

// The default message is Chinese so that it would stand out if it leaked into a result. The tests
// that use the default expect the text of the code instead.
HelperFailure failure(HelperErrorCode code, std::string message = "守护进程的消息", std::optional<std::string> detail = {}) {
    return {code, std::move(message), std::move(detail), std::nullopt};
}

TEST(FailureKeys, FollowTheCodeTable) {
    // Several codes share one key on purpose: a protocol mismatch, an unauthenticated client and
    // an incompatible helper version all lead to the update text, and signing, verification and
    // entitlement failures all read as an unsupported application.
    const std::pair<HelperErrorCode, std::string_view> expected[] = {
        {HelperErrorCode::protocolIncompatible, "helper.error.update_required"},
        {HelperErrorCode::unauthenticatedClient, "helper.error.update_required"},
        {HelperErrorCode::helperVersionIncompatible, "helper.error.update_required"},
        {HelperErrorCode::sourceUnavailable, "helper.error.source_unavailable"},
        {HelperErrorCode::invalidSignature, "helper.error.application_unsupported"},
        {HelperErrorCode::restrictedEntitlement, "helper.error.application_unsupported"},
        {HelperErrorCode::unsupportedEntitlement, "helper.error.application_unsupported"},
        {HelperErrorCode::unsupportedStructure, "helper.error.application_unsupported"},
        {HelperErrorCode::shortIDConflict, "helper.error.short_id_conflict"},
        {HelperErrorCode::insufficientSpace, "helper.error.insufficient_space"},
        {HelperErrorCode::signingFailed, "helper.error.application_unsupported"},
        {HelperErrorCode::verificationFailed, "helper.error.application_unsupported"},
        {HelperErrorCode::launchFailed, "helper.error.launch_failed"},
        {HelperErrorCode::cloneRunning, "helper.error.clone_running"},
        {HelperErrorCode::applicationRunning, "helper.error.application_running"},
        {HelperErrorCode::systemApplicationProtected, "helper.error.system_application_protected"},
        {HelperErrorCode::uninstallPlanExpired, "helper.error.uninstall_plan_expired"},
        {HelperErrorCode::diskAccessPermissionRequired, "helper.error.disk_access_permission_required"},
        {HelperErrorCode::cancelled, "helper.error.cancelled"},
        {HelperErrorCode::rollbackFailed, "helper.error.rollback_failed"},
        {HelperErrorCode::uninstallFailed, "helper.error.uninstall_failed"},
        {HelperErrorCode::invalidRequest, "helper.error.invalid_request"},
        {HelperErrorCode::launchAuthorizationFailed, "helper.error.launch_failed"},
        {HelperErrorCode::internalFailure, "helper.error.internal_failure"},
    };
    // Ties the table to the enum: a code added to HelperErrorCode stops this from compiling until
    // the table has as many rows as there are codes.
    static_assert(std::size(expected) == protocol::caseCount<HelperErrorCode>());
    // The wire name is printed on failure, because several rows expect the same key and the key
    // alone would not tell which code broke.
    for (const auto& [code, key] : expected) EXPECT_EQ(localizationKey(code).key, key) << protocol::wireName(code);
}

TEST(FailureMessage, IsTheCodesTextNeverTheDaemonsMessage) {
    auto texts = shippedLocalization();
    // The expected text is looked up by key, so this checks the choice of key and not the wording.
    EXPECT_EQ(localizedMessage(failure(HelperErrorCode::unauthenticatedClient), AppLanguage::english, texts),
              texts.text("helper.error.update_required"_key, AppLanguage::english));
    EXPECT_EQ(localizedMessage(failure(HelperErrorCode::cancelled), AppLanguage::simplifiedChinese, texts),
              "操作已取消。");
    // "{appName}" is filled in.
    EXPECT_EQ(localizedMessage(failure(HelperErrorCode::internalFailure), AppLanguage::english, texts),
              "Something went wrong in Velmar Helper. Try again.");
}

TEST(FailureMessage, AliasMessagesSelectTheirOwnTextsOnlyWhenExact) {
    auto texts = shippedLocalization();
    // Only the code and the daemon's message vary between the checks below; language and tables
    // stay the same, so a different result comes from those two alone.
    auto english = [&](HelperErrorCode code, std::string message) {
        return localizedMessage(failure(code, std::move(message)), AppLanguage::english, texts);
    };
    // The three possible outcomes: two alias texts, and the general text that unsupportedStructure
    // gives when no alias message matches.
    const std::string cleanup = texts.text("helper.error.alias_cleanup_failed"_key, AppLanguage::english);
    const std::string structure = texts.text("helper.error.alias_structure_invalid"_key, AppLanguage::english);
    const std::string unsupported = texts.text("helper.error.application_unsupported"_key, AppLanguage::english);
    // The message about failing to clean up shortcuts has a text of its own, separate from the
    // three structure messages below, which share one.
    EXPECT_EQ(english(HelperErrorCode::unsupportedStructure, "无法清理应用副本中的快捷方式，请检查文件权限后重试。"),
              cleanup);
    for (const char* message : {"应用包目录结构异常，无法安全处理快捷方式。", "应用主程序信息异常，无法安全处理快捷方式。",
                                "主程序或代码文件被标记为快捷方式，请使用官方原版应用重试。"})
        EXPECT_EQ(english(HelperErrorCode::unsupportedStructure, message), structure) << message;
    // The same message as the first in the loop, with one space added at the end. The match is
    // exact and untrimmed, so it falls back to the general text.
    EXPECT_EQ(english(HelperErrorCode::unsupportedStructure, "应用包目录结构异常，无法安全处理快捷方式。 "), unsupported);
    // Another code with an alias message keeps its own text.
    EXPECT_EQ(english(HelperErrorCode::signingFailed, "应用包目录结构异常，无法安全处理快捷方式。"), unsupported);
}

// The detail is trimmed at both ends and joined to the message with one newline. If nothing is
// left after trimming, the message stands alone with no empty second line.
TEST(FailureMessageWithDetail, AddsTheTrimmedDetailOnASecondLine) {
    auto texts = shippedLocalization();
    const std::string message = texts.text("helper.error.launch_failed"_key, AppLanguage::english);
    // The message "x" is never expected in a result: only the code's text and the detail may show.
    auto withDetail = [&](std::optional<std::string> detail) {
        return localizedMessageWithDetail(failure(HelperErrorCode::launchFailed, "x", std::move(detail)),
                                          AppLanguage::english, texts);
    };
    EXPECT_EQ(withDetail(std::nullopt), message);
    EXPECT_EQ(withDetail(" \n\t "), message);
    // The leading spaces and newline and the trailing space and newline go, while the space inside
    // "exit 3" stays.
    EXPECT_EQ(withDetail("  \nexit 3 \n"), message + "\nexit 3");
}

TEST(ConnectionErrors, NameTheHelperInTheirText) {
    auto texts = shippedLocalization();
    EXPECT_EQ(localizedMessage(HelperConnectionError::notInstalled, AppLanguage::english, texts),
              "Velmar Helper is not installed.");
    EXPECT_EQ(localizedMessage(HelperConnectionError::notInstalled, AppLanguage::simplifiedChinese, texts),
              "Velmar Helper 尚未安装。");
    // Different installation faults share one key, so the user gets the same advice for a wrong
    // owner as for a missing resource bundle. The fixed descriptions tested below keep a separate
    // sentence for the owner.
    EXPECT_EQ(localizationKey(HelperConnectionError::invalidOwner).key, "helper.connection.invalid_installation");
    EXPECT_EQ(localizationKey(HelperConnectionError::resourceBundleMissing).key,
              "helper.connection.invalid_installation");
    // The key is checked for an invalidated connection and the full text for an interrupted one.
    EXPECT_EQ(localizationKey(HelperConnectionError::connectionInvalidated).key, "helper.connection.unavailable");
    EXPECT_EQ(localizedMessage(HelperConnectionError::connectionInterrupted, AppLanguage::english, texts),
              "Can't connect to Velmar Helper. Try again.");
}

// fixedDescription takes no language, so its text does not follow the user's setting. It also
// tells apart errors that the localized messages merge, such as an interrupted and an invalidated
// connection.
TEST(ConnectionErrors, HaveFixedChineseDescriptions) {
    auto texts = shippedLocalization();
    EXPECT_EQ(fixedDescription(HelperConnectionError::notInstalled, texts), "Velmar Helper 尚未安装。");
    EXPECT_EQ(fixedDescription(HelperConnectionError::gatekeeperMissing, texts), "Velmar Helper 安装不完整。");
    EXPECT_EQ(fixedDescription(HelperConnectionError::invalidOwner, texts), "Velmar Helper 的所有者不是 root。");
    EXPECT_EQ(fixedDescription(HelperConnectionError::invalidSignature, texts), "Velmar Helper 的代码签名无效。");
    EXPECT_EQ(fixedDescription(HelperConnectionError::connectionInterrupted, texts), "Velmar Helper 连接已中断。");
    EXPECT_EQ(fixedDescription(HelperConnectionError::connectionInvalidated, texts), "Velmar Helper 连接不可用。");
}

// The type of the error decides where its text comes from: a key, the failure's code and detail,
// the connection error's key, the error's own description, or the plain message.
TEST(CompatibilityErrorMessage, GivesEachKindOfErrorItsText) {
    auto texts = shippedLocalization();
    const auto english = AppLanguage::english;
    EXPECT_EQ(compatibilityErrorMessage(ApplicationCloneCompatibilityError{{"Chat", "https://chat.example"}}, english,
                                        texts),
              texts.text("clone.compatibility.whatsapp.website_recommended"_key, english));
    // A failure is shown with its detail on the second line, while its message "m" does not
    // appear.
    EXPECT_EQ(compatibilityErrorMessage(failure(HelperErrorCode::cancelled, "m", "why"), english, texts),
              "The operation was cancelled.\nwhy");
    EXPECT_EQ(compatibilityErrorMessage(HelperConnectionError::notInstalled, english, texts),
              "Velmar Helper is not installed.");
    // The agreement error carries its own language, English here. The call asks for Chinese, yet
    // the expected text comes from the error alone, so the language passed in has no say.
    EXPECT_EQ(compatibilityErrorMessage(CloneAgreementError{english}, AppLanguage::simplifiedChinese, texts),
              CloneAgreementError{english}.localizedDescription(texts));
    // A general error has no key, so its message is passed on unchanged and untranslated.
    EXPECT_EQ(compatibilityErrorMessage(Error{"disk full"}, english, texts), "disk full");
}

}  // namespace
}  // namespace velmar::app
