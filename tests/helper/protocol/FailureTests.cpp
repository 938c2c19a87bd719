/*
 * Pins how helper failures are named, turned into diagnostics, shown to the user, and carried as
 * JSON. An error becomes a diagnostic through fromError or fromSystemError, where a stage given by
 * the caller is filled in only if the error brought none. Reading is strict about a failure's code
 * and message but lenient about its diagnostic, so a damaged diagnostic does not cost the failure
 * itself. Writing replaces bytes that are not UTF-8, which keeps the result readable.
 */
#include <gtest/gtest.h>

#include <string>

#include "helper/protocol/Failures.h"
#include "tests/helper/protocol/ProtocolTestSupport.h"

namespace velmar::protocol {
namespace {

using testing::decodeText;
using testing::wireText;

// The words of a code are split at its capitals, but a run of capitals counts as one word:
// shortIDConflict gives short-id-conflict, not short-i-d-conflict.
TEST(DiagnosticCode, IsTheKebabFormOfEveryCode) {
    const std::pair<HelperErrorCode, std::string> expected[] = {
        {HelperErrorCode::protocolIncompatible, "protocol-incompatible"},
        {HelperErrorCode::unauthenticatedClient, "unauthenticated-client"},
        {HelperErrorCode::helperVersionIncompatible, "helper-version-incompatible"},
        {HelperErrorCode::sourceUnavailable, "source-unavailable"},
        {HelperErrorCode::invalidSignature, "invalid-signature"},
        {HelperErrorCode::restrictedEntitlement, "restricted-entitlement"},
        {HelperErrorCode::unsupportedEntitlement, "unsupported-entitlement"},
        {HelperErrorCode::unsupportedStructure, "unsupported-structure"},
        {HelperErrorCode::shortIDConflict, "short-id-conflict"},
        {HelperErrorCode::insufficientSpace, "insufficient-space"},
        {HelperErrorCode::signingFailed, "signing-failed"},
        {HelperErrorCode::verificationFailed, "verification-failed"},
        {HelperErrorCode::launchFailed, "launch-failed"},
        {HelperErrorCode::cloneRunning, "clone-running"},
        {HelperErrorCode::applicationRunning, "application-running"},
        {HelperErrorCode::systemApplicationProtected, "system-application-protected"},
        {HelperErrorCode::uninstallPlanExpired, "uninstall-plan-expired"},
        {HelperErrorCode::diskAccessPermissionRequired, "disk-access-permission-required"},
        {HelperErrorCode::cancelled, "cancelled"},
        {HelperErrorCode::rollbackFailed, "rollback-failed"},
        {HelperErrorCode::uninstallFailed, "uninstall-failed"},
        {HelperErrorCode::invalidRequest, "invalid-request"},
        {HelperErrorCode::launchAuthorizationFailed, "launch-authorization-failed"},
        {HelperErrorCode::internalFailure, "internal-failure"},
    };
    // A code added to the enum without a row here stops the build. The count cannot tell a
    // repeated row from a missing one, so keep the rows distinct.
    static_assert(std::size(expected) == caseCount<HelperErrorCode>());
    for (const auto& [code, kebab] : expected) EXPECT_EQ(diagnosticCode(code), kebab) << wireName(code);
}

// Matching is by exact spelling, letter case included, and the kebab form is not accepted in its
// place: the diagnostic code and the wire name are separate vocabularies.
TEST(ErrorCodeWireNames, ConvertOnlyOnExactMatch) {
    EXPECT_EQ(fromWire<HelperErrorCode>("shortIDConflict"), HelperErrorCode::shortIDConflict);
    EXPECT_EQ(fromWire<HelperErrorCode>("shortIdConflict"), std::nullopt);
    EXPECT_EQ(fromWire<HelperErrorCode>("short-id-conflict"), std::nullopt);
}

// How a diagnostic is derived from an error and a stage.
struct DiagnosticCase {
    std::string name;
    // Computed while the parameter list is built, before the test body runs, so a crash in
    // fromError appears during set-up and not under the name of its case.
    FailureDiagnostic actual;
    FailureDiagnostic expected;
};

class DiagnosticOfError : public ::testing::TestWithParam<DiagnosticCase> {};

TEST_P(DiagnosticOfError, IsDerivedByTheRules) { EXPECT_EQ(GetParam().actual, GetParam().expected); }

// The code is always invalidRequest, so a result with code "x" shows that the failure's own
// diagnostic won over the code derived from the failure.
HelperFailure failureWith(std::optional<FailureDiagnostic> diagnostic) {
    return {HelperErrorCode::invalidRequest, "m", std::nullopt, std::move(diagnostic)};
}

// Stage and source are handled as a pair. If the diagnostic has a stage, both given values are
// ignored, as "status" and "other" are in OwnStageIsKept. If it has none, both are replaced: stage
// "status" with no source also clears the old "helper", so an old source is not attached to a new
// stage. With no stage given, nothing changes. System domain and code are kept for the POSIX and
// OSStatus domains only, so the NSURLErrorDomain case ends up as just "unknown". An errno of 13 in
// Error is reported under the POSIX domain.
INSTANTIATE_TEST_SUITE_P(
    Protocol, DiagnosticOfError,
    ::testing::Values(
        DiagnosticCase{"FailureWithoutDiagnosticTakesItsCodeAndTheStage",
                       FailureDiagnostic::fromError(failureWith(std::nullopt), "status", "helper"),
                       {.code = "invalid-request", .stage = "status", .stageSource = "helper"}},
        DiagnosticCase{"OwnStageIsKept",
                       FailureDiagnostic::fromError(
                           failureWith(FailureDiagnostic{.code = "x", .stage = "copying", .stageSource = "helper",
                                                         .command = "ditto", .exitCode = 2}),
                           "status", "other"),
                       {.code = "x", .stage = "copying", .stageSource = "helper", .command = "ditto", .exitCode = 2}},
        DiagnosticCase{"GivenStageReplacesAStageSourceEvenWithNone",
                       FailureDiagnostic::fromError(failureWith(FailureDiagnostic{.code = "x", .stageSource = "helper"}),
                                                    "status", std::nullopt),
                       {.code = "x", .stage = "status"}},
        DiagnosticCase{"NoStageGivenChangesNothing",
                       FailureDiagnostic::fromError(failureWith(FailureDiagnostic{.code = "x", .stageSource = "helper"})),
                       {.code = "x", .stageSource = "helper"}},
        DiagnosticCase{"IntegrityError",
                       FailureDiagnostic::fromError(HelperInstallationIntegrityError::gatekeeperMissing, "status",
                                                    "helper"),
                       {.code = "gatekeeper-missing", .stage = "status", .stageSource = "helper"}},
        DiagnosticCase{"IncompleteInstallation",
                       FailureDiagnostic::fromError(HelperInstallationIntegrityError::incompleteInstallation),
                       {.code = "incomplete-installation"}},
        DiagnosticCase{"MissingResourceBundle",
                       FailureDiagnostic::fromError(HelperInstallationIntegrityError::resourceBundleMissing),
                       {.code = "resource-bundle-missing"}},
        DiagnosticCase{"PosixError", FailureDiagnostic::fromSystemError("NSPOSIXErrorDomain", 13),
                       {.code = "unknown", .systemDomain = "NSPOSIXErrorDomain", .systemCode = 13}},
        DiagnosticCase{"OSStatusError", FailureDiagnostic::fromSystemError("NSOSStatusErrorDomain", -67050),
                       {.code = "unknown", .systemDomain = "NSOSStatusErrorDomain", .systemCode = -67050}},
        DiagnosticCase{"OtherDomain", FailureDiagnostic::fromSystemError("NSURLErrorDomain", -1009),
                       {.code = "unknown"}},
        DiagnosticCase{"ErrnoOfTheValueKit", FailureDiagnostic::fromError(Error{"denied", 13}, "copying", "helper"),
                       {.code = "unknown",
                        .stage = "copying",
                        .stageSource = "helper",
                        .systemDomain = "NSPOSIXErrorDomain",
                        .systemCode = 13}},
        DiagnosticCase{"ValueKitErrorWithoutErrno", FailureDiagnostic::fromError(Error{"bad"}), {.code = "unknown"}}),
    [](const auto& info) { return info.param.name; });

// The path is compared as a whole, not by its last component. A ditto in /usr/local/bin, the bare
// name, a longer name and a trailing slash all give no name, so a diagnostic does not present
// another program as the system tool.
TEST(DiagnosticCommandName, NamesOnlyTheFourToolsByTheirWholePath) {
    EXPECT_EQ(diagnosticCommandName("/usr/bin/codesign"), "codesign");
    EXPECT_EQ(diagnosticCommandName("/usr/bin/ditto"), "ditto");
    EXPECT_EQ(diagnosticCommandName("/bin/launchctl"), "launchctl");
    EXPECT_EQ(diagnosticCommandName("/usr/bin/xattr"), "xattr");
    for (const char* other : {"ditto", "/usr/local/bin/ditto", "/usr/bin/ditto2", "/usr/bin/ditto/", "/bin/ps", ""})
        EXPECT_EQ(diagnosticCommandName(other), std::nullopt) << other;
}

// Trimming covers Unicode spaces as well as ASCII ones: the ideographic space U+3000 and the
// no-break space U+00A0 count as blank. A detail that is blank after trimming adds no line at all,
// not even the line break. Only the ends are trimmed, so the break between "line one" and "line
// two" stays.
TEST(DisplayText, AddsTheTrimmedDetailOnlyWhenSomethingRemains) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "失败。"},
        {"", "失败。"},
        {"  \n \n", "失败。"},
        {"\u3000\u00a0", "失败。"},
        {" x \n", "失败。\nx"},
        {"\tline one\nline two\u3000", "失败。\nline one\nline two"},
    };
    for (const auto& [detail, text] : cases)
        EXPECT_EQ((HelperFailure{HelperErrorCode::internalFailure, "失败。", detail}.displayText()), text);
}

// The four diagnostics are a number, a string, an object without its code, and an exit code of
// 2147483648, one more than a signed 32-bit integer can hold. Each is dropped whole, while the
// code, message and detail around it are kept.
TEST(FailureReading, AnUnreadableDiagnosticIsDroppedAndTheFailureKept) {
    for (const char* diagnostic : {"42", R"("text")", R"({"stage":"copying"})", R"({"code":"x","exitCode":2147483648})"}) {
        auto failure = decodeText<HelperFailure>(
            std::string(R"({"code":"cancelled","message":"操作已取消。","detail":"d","diagnostic":)") + diagnostic + "}");
        ASSERT_TRUE(failure.hasValue()) << diagnostic;
        EXPECT_EQ(*failure, (HelperFailure{HelperErrorCode::cancelled, "操作已取消。", "d"})) << diagnostic;
    }
}

// An added member such as "future" does not make the diagnostic unreadable, so a newer writer can
// extend it. A negative exit code is kept as it is.
TEST(FailureReading, UnknownDiagnosticMembersAreIgnored) {
    auto failure = decodeText<HelperFailure>(
        R"({"code":"cancelled","message":"m","diagnostic":{"code":"c","exitCode":-1,"future":true}})");
    ASSERT_TRUE(failure.hasValue());
    EXPECT_EQ(failure->diagnostic, (FailureDiagnostic{.code = "c", .exitCode = -1}));
}

// Unlike a bad diagnostic, a missing message, a missing code or an unknown code name fails the
// whole reading; there is no fallback code.
TEST(FailureReading, CodeAndMessageAreRequired) {
    EXPECT_FALSE(decodeText<HelperFailure>(R"({"message":"m"})").hasValue());
    EXPECT_FALSE(decodeText<HelperFailure>(R"({"code":"cancelled"})").hasValue());
    EXPECT_FALSE(decodeText<HelperFailure>(R"({"code":"notACode","message":"m"})").hasValue());
}

// Empty optional members are left out and not written as null.
TEST(FailureWriting, DiagnosticWithOnlyACodeHasOneMember) {
    EXPECT_EQ(wireText(FailureDiagnostic{.code = "internal-failure"}), R"({"code":"internal-failure"})");
}

// The test goes through writing and reading because JSON text has to be valid Unicode: one raw
// byte could otherwise make the whole failure unreadable. Byte 0xE9 would open a three-byte UTF-8
// sequence, but a dot follows, so only that byte becomes U+FFFD and ".app" survives. The same
// holds for text inside the diagnostic.
TEST(FailureWriting, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    HelperFailure failure{HelperErrorCode::unsupportedStructure, "bad \xff", "/Applications/caf\xe9.app",
                          FailureDiagnostic{.code = "unsupported-structure", .sourceVersion = "1.\xc0"}};
    auto read = decodeText<HelperFailure>(wireText(failure));
    ASSERT_TRUE(read.hasValue());
    EXPECT_EQ(read->message, "bad \ufffd");
    EXPECT_EQ(read->detail, "/Applications/caf\ufffd.app");
    ASSERT_TRUE(read->diagnostic);
    EXPECT_EQ(read->diagnostic->sourceVersion, "1.\ufffd");

    // Well-formed text is written as it is.
    HelperFailure wellFormed{HelperErrorCode::internalFailure, "应用 😀", std::nullopt, std::nullopt};
    // The emoji takes four bytes in UTF-8, so this also shows that long valid sequences are not
    // mistaken for broken ones.
    EXPECT_EQ(*decodeText<HelperFailure>(wireText(wellFormed)), wellFormed);
}

}  // namespace
}  // namespace velmar::protocol
