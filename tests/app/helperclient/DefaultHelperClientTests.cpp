// The helper client over a transport that answers from a script: version negotiation, the
// checks of every reply, and what each typed request puts into its envelope.
#include <gtest/gtest.h>

#include <set>

#include "app/helperclient/DefaultHelperClient.h"
#include "app/helperclient/HelperExchange.h"
#include "tests/app/helperclient/HelperClientTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace protocol;

// The optional parts stay empty, so a test can compare a whole failure with this one and notice an
// unexpected diagnostic too.
HelperFailure incompatible(std::string message) {
    return {HelperErrorCode::protocolIncompatible, std::move(message), std::nullopt, std::nullopt};
}

// The failure a result ended with; a test failure when it is anything else.
template <class T>
HelperFailure failureOf(const std::optional<HelperResult<T>>& result) {
    // There are two layers: the outer optional is empty when the call did not end in time, and the
    // inner result holds either a reply or an error. Both have to be looked at before the error is
    // read.
    EXPECT_TRUE(result && !*result) << "the call did not fail";
    // The fatal assertions of GoogleTest need a function that returns nothing, so this one notes
    // the failure and hands back an empty value, which the caller can still compare.
    if (!result || *result) return {};
    const auto* failure = std::get_if<HelperFailure>(&result->error());
    EXPECT_TRUE(failure) << describe(result->error());
    return failure ? *failure : HelperFailure{};
}

// A failure without a diagnostic gives no value, so a case can require that there is none instead
// of merely not looking.
std::optional<std::string> diagnosticCodeOf(const HelperFailure& failure) {
    if (!failure.diagnostic) return std::nullopt;
    return failure.diagnostic->code;
}

// A status reply that a daemon of the given version would give.
Bytes statusPayload(std::int64_t version) {
    return *encodeLimitedJSON(HelperStatusResponse{"1.0.0", 11, version, HelperServiceState::ready, {}, {}});
}

// A daemon that speaks only the listed versions and refuses the others.
ScriptedTransport::Script speaking(std::set<std::int64_t> versions) {
    // The versions are copied into the script, because it is used long after this function has
    // returned.
    return [versions](const HelperRequestEnvelope& request, const HelperProgressHandler&)
               -> HelperResult<HelperResponseEnvelope> {
        // The refusal names the version that was asked for, so a test can tell which of several
        // refusals the client passed on.
        if (!versions.contains(request.protocolVersion))
            return refusal(request, incompatible("refused " + std::to_string(request.protocolVersion)));
        // A status reply repeats the version of the request, just as the envelope around it does.
        // Other operations get a default reply that is good enough to decode.
        if (request.operation == HelperOperation::status) return answer(request, statusPayload(request.protocolVersion));
        return answer(request, defaultResponsePayload(request.operation));
    };
}

TEST(HelperClientStatus, StepsDownToTheVersionTheDaemonSpeaksWithNewIdentifiersEachTime) {
    // With only version 2 spoken, the client asks at 4 and 3, is refused both times, and succeeds
    // at the third attempt.
    ScriptedTransport transport(speaking({2}));
    DefaultHelperClient client(transport);

    auto status = finishWithin(client.call<HelperOperation::status>({}));
    ASSERT_TRUE(status && *status) << (status ? describe(status->error()) : "no end");
    EXPECT_EQ((*status)->protocolVersion, 2);
    EXPECT_EQ(client.negotiatedProtocolVersion(), 2);

    ASSERT_EQ(transport.sent.size(), 3u);
    // Sets drop duplicates, so a size of three proves that no attempt reused an identifier of an
    // earlier one.
    std::set<Uuid> requestIDs, operationIDs;
    for (std::size_t i = 0; i < 3; ++i) {
        // The attempts go down one at a time: 4 - 0 = 4, 4 - 1 = 3 and 4 - 2 = 2.
        EXPECT_EQ(transport.sent[i].protocolVersion, 4 - static_cast<std::int64_t>(i));
        EXPECT_EQ(transport.sent[i].operation, HelperOperation::status);
        EXPECT_EQ(textOf(transport.sent[i].payload), "{}");
        requestIDs.insert(transport.sent[i].requestID);
        operationIDs.insert(transport.sent[i].operationID);
    }
    EXPECT_EQ(requestIDs.size(), 3u);
    EXPECT_EQ(operationIDs.size(), 3u);

    // Later requests carry the negotiated version.
    ASSERT_TRUE(finishWithin(client.call<HelperOperation::inventory>({})).value());
    EXPECT_EQ(transport.sent.back().protocolVersion, 2);
}

TEST(HelperClientStatus, ThrowsTheLastRefusalAndKeepsTheVersionWhenNoVersionIsSpoken) {
    std::set<std::int64_t> spoken{3};
    // The set is captured by reference and a new script is made from it for every request. That is
    // how the daemon's versions can change between two calls of the same client.
    ScriptedTransport transport([&](const HelperRequestEnvelope& request, const HelperProgressHandler& progress) {
        return speaking(spoken)(request, progress);
    });
    DefaultHelperClient client(transport);
    ASSERT_TRUE(finishWithin(client.call<HelperOperation::status>({})).value());
    EXPECT_EQ(client.negotiatedProtocolVersion(), 3);

    // From here on every version is refused, as if the daemon had been replaced by one that shares
    // no version with the client.
    spoken.clear();
    auto failed = finishWithin(client.call<HelperOperation::status>({}));
    // The message shows which refusal is reported: the one for version 2, the last tried, and not
    // the first one for version 4.
    EXPECT_EQ(failureOf(failed), incompatible("refused 2"));
    EXPECT_EQ(client.negotiatedProtocolVersion(), 3);
    // The first status took two requests, at 4 and 3. The second took three, so it started again
    // at the top and not at the 3 that had been settled on.
    EXPECT_EQ(transport.sent.size(), 2u + 3u);
}

TEST(HelperClientStatus, OtherErrorsEndTheNegotiationAtOnce) {
    // Only a protocolIncompatible failure makes the client try an older version. The third error
    // has a similar name but another code, and has to end the attempt like a broken connection or
    // a timeout.
    const std::vector<HelperClientError> errors{
        HelperConnectionError::connectionInterrupted,
        requestTimeoutFailure(),
        HelperFailure{HelperErrorCode::helperVersionIncompatible, "x", std::nullopt, std::nullopt},
    };
    for (const auto& error : errors) {
        ScriptedTransport transport(
            [&](const HelperRequestEnvelope&, const HelperProgressHandler&) -> HelperResult<HelperResponseEnvelope> {
                return unexpected(error);
            });
        DefaultHelperClient client(transport);
        auto status = finishWithin(client.call<HelperOperation::status>({}));
        ASSERT_TRUE(status && !*status);
        EXPECT_EQ(status->error(), error) << describe(error);
        EXPECT_EQ(transport.sent.size(), 1u);
        // 4 is what a client assumes before any status has succeeded, and a failed negotiation
        // leaves it there.
        EXPECT_EQ(client.negotiatedProtocolVersion(), 4);
    }
}

TEST(HelperClientStatus, AReplyOfAnotherVersionAndRequestCountsAsIncompatible) {
    ScriptedTransport transport([](const HelperRequestEnvelope& request,
                                   const HelperProgressHandler&) -> HelperResult<HelperResponseEnvelope> {
        // This reply is wrong in two ways, its version and its request identifier. If the
        // identifier were checked first, the result would be an internal failure, which ends the
        // negotiation. Because the version is checked first, the client sees an incompatible
        // daemon and goes on to version 3.
        if (request.protocolVersion == 4)
            return HelperResponseEnvelope{3, Uuid::random(), statusPayload(3), std::nullopt};
        return answer(request, statusPayload(request.protocolVersion));
    });
    DefaultHelperClient client(transport);
    ASSERT_TRUE(finishWithin(client.call<HelperOperation::status>({})).value());
    EXPECT_EQ(client.negotiatedProtocolVersion(), 3);
    EXPECT_EQ(transport.sent.size(), 2u);
}

// The reply is a function of the request, because a valid one has to repeat the request's
// identifier, which is random. For an accepted reply the message and diagnostic are not looked at.
struct ValidationCase {
    std::string name;
    std::function<HelperResponseEnvelope(const HelperRequestEnvelope&)> reply;
    std::optional<HelperErrorCode> code;  // none: accepted
    std::optional<std::string> diagnostic;
    std::string message;
};

// It has a detail but no diagnostic, so a diagnostic on the resulting failure could only have been
// added by the client.
const HelperFailure daemonFailure{HelperErrorCode::cloneRunning, "分身正在运行。", "pid=4", std::nullopt};

std::vector<ValidationCase> validationCases() {
    // Most cases are wrong in more than one way, to show which check comes first. The second has
    // another version, another request and a failure at once, and only the version is reported.
    // The fourth has a usable payload beside a failure, and the failure is returned.
    return {
        {"Accepted", [](const auto& r) { return answer(r, bytesOf("{}")); }, std::nullopt, std::nullopt, ""},
        {"VersionFirstEvenWithAFailureAndAnotherRequest",
         [](const auto&) { return HelperResponseEnvelope{3, Uuid::random(), std::nullopt, daemonFailure}; },
         HelperErrorCode::protocolIncompatible, std::nullopt, protocolVersionMismatchMessage},
        {"AnotherRequest", [](const auto& r) { return HelperResponseEnvelope{r.protocolVersion, Uuid::random(), bytesOf("{}"), std::nullopt}; },
         HelperErrorCode::internalFailure, "response-mismatch", responseMismatchMessage},
        {"FailureWinsOverPayload",
         [](const auto& r) { return HelperResponseEnvelope{r.protocolVersion, r.requestID, bytesOf("{}"), daemonFailure}; },
         HelperErrorCode::cloneRunning, std::nullopt, daemonFailure.message},
        {"NoPayload", [](const auto& r) { return HelperResponseEnvelope{r.protocolVersion, r.requestID, std::nullopt, std::nullopt}; },
         HelperErrorCode::internalFailure, "response-missing", responseMissingMessage},
    };
}

class ReplyValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ReplyValidation, ChecksVersionThenRequestThenFailureThenPayload) {
    const HelperRequestEnvelope request{4, Uuid::random(), Uuid::random(), HelperOperation::terminateClone, bytesOf("{}")};
    // Called on the class, without a client or a transport, so nothing but the check itself can
    // decide the outcome.
    auto payload = DefaultHelperClient::validateResponse(GetParam().reply(request), request);
    if (!GetParam().code) {
        ASSERT_TRUE(payload);
        EXPECT_EQ(textOf(*payload), "{}");
        return;
    }
    ASSERT_FALSE(payload);
    const auto* failure = std::get_if<HelperFailure>(&payload.error());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, *GetParam().code);
    EXPECT_EQ(failure->message, GetParam().message);
    EXPECT_EQ(diagnosticCodeOf(*failure), GetParam().diagnostic);
    // Failures that the client makes up itself say where they arose: at the connection stage, on
    // the application's side. Both diagnostics are tested for first, because two of the refusals
    // have none.
    if (failure->diagnostic && GetParam().diagnostic) {
        EXPECT_EQ(failure->diagnostic->stage, "connection");
        EXPECT_EQ(failure->diagnostic->stageSource, "app-boundary");
    }
}

INSTANTIATE_TEST_SUITE_P(HelperClient, ReplyValidation, ::testing::ValuesIn(validationCases()),
                         [](const auto& info) { return info.param.name; });

// One typed request as a test calls it: the caller's operation identifier is offered where
// the store passes its own, and a progress handler and a cancelled token to every call,
// which keeps them only where the operation is declared to report progress or be cancelled.
struct TypedCase {
    // The response type differs from one operation to the next, so the call reduces its result to
    // whether it succeeded. That lets one table and one test cover them all.
    HelperOperation operation;
    bool takesCallersIdentifier;
    std::function<QCoro::Task<bool>(DefaultHelperClient&, Uuid, HelperProgressHandler, CancellationToken)> call;
    Bytes payload;  // the request message the call sends
};

template <HelperOperation operation>
TypedCase typedCase(bool takesCallersIdentifier) {
    // A coroutine does not copy what its lambda captured; it reads it from the lambda object. Here
    // that object is kept by the test parameter, which outlives each call made through it.
    return {operation, takesCallersIdentifier,
            [takesCallersIdentifier](DefaultHelperClient& client, Uuid id, HelperProgressHandler progress,
                                     CancellationToken cancellation) -> QCoro::Task<bool> {
                // Progress, cancellation and the extra wait are offered to every operation alike.
                // What reaches the transport afterwards therefore shows what the client itself
                // kept or dropped.
                HelperCallOptions options{.progress = std::move(progress),
                                          .cancellation = std::move(cancellation),
                                          .waitAfterDeadline = std::chrono::seconds(5)};
                // Otherwise the identifier stays unset, and the client has to get one from its own
                // source.
                if (takesCallersIdentifier) options.operationID = id;
                auto sending = client.call<operation>(HelperRequest<operation>{}, std::move(options));
                auto result = co_await std::move(sending);
                co_return static_cast<bool>(result);
            },
            *encodeLimitedJSON(HelperRequest<operation>{})};
}

// Status and cancellation are not in the table, because they have tests of their own. The flag
// tells only whether this test offers an identifier; whether an operation reports progress or can
// be cancelled is read from traitsOf in the test.
std::vector<TypedCase> typedCases() {
    using Op = HelperOperation;
    return {
        typedCase<Op::preflightClone>(false),
        typedCase<Op::createClone>(false),
        typedCase<Op::restoreClone>(true),
        typedCase<Op::editClone>(true),
        typedCase<Op::upgradeCloneContent>(true),
        typedCase<Op::upgradeCloneLaunchProtection>(false),
        typedCase<Op::launchClone>(false),
        typedCase<Op::terminateClone>(false),
        typedCase<Op::inspectCloneDeletion>(false),
        typedCase<Op::executeCloneDeletion>(false),
        typedCase<Op::deleteClone>(false),
        typedCase<Op::inventory>(false),
        typedCase<Op::inspectApplicationUninstall>(false),
        typedCase<Op::inspectUserSelectedApplicationUninstall>(true),
        typedCase<Op::terminateApplicationForUninstall>(false),
        typedCase<Op::executeApplicationUninstall>(true),
    };
}

class TypedRequest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedRequest, FillsItsEnvelopeAndRelaysOnlyDeclaredProgressAndCancellation) {
    const TypedCase& typed = GetParam();
    const HelperProgressUpdate update{Uuid::random(), HelperProgressStage::copying, 0.25};
    // The script reports progress for every request, even where the operation is not declared to
    // have any, so the client is what has to hold it back.
    ScriptedTransport transport([&](const HelperRequestEnvelope& request, const HelperProgressHandler& progress) {
        progress(update);
        return speaking({2, 3, 4})(request, progress);
    });
    std::vector<Uuid> provided;
    // Stands in for the client's source of operation identifiers and keeps a copy of each one it
    // hands out, so the test can match them with the envelopes and count them.
    DefaultHelperClient client(transport, [&] { return provided.emplace_back(Uuid::random()); });
    const Uuid callers = Uuid::random();
    std::vector<HelperProgressUpdate> relayed;
    auto progress = [&](const HelperProgressUpdate& u) { relayed.push_back(u); };

    CancellationToken cancelled;
    // The token is cancelled before the first call. The scripted transport only records it and
    // answers all the same, so even a cancellable operation succeeds here.
    cancelled.cancel();
    // Two calls, to show that a new identifier is fetched for each one and that an identifier from
    // the caller is used unchanged both times.
    for (int call = 0; call < 2; ++call)
        ASSERT_TRUE(finishWithin(typed.call(client, callers, progress, cancelled)).value_or(false));

    ASSERT_EQ(transport.sent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& sent = transport.sent[i];
        EXPECT_EQ(sent.operation, typed.operation);
        EXPECT_EQ(sent.protocolVersion, 4);
        EXPECT_EQ(sent.operationID, typed.takesCallersIdentifier ? callers : provided.at(i));
        EXPECT_EQ(sent.payload, typed.payload);
    }
    EXPECT_NE(transport.sent[0].requestID, transport.sent[1].requestID);
    // The source is asked once per call, and not at all when the caller brings an identifier. It
    // also shows that request identifiers do not come from this source, or there would be more
    // entries.
    EXPECT_EQ(provided.size(), typed.takesCallersIdentifier ? 0u : 2u);
    // The script sends one update per request, so two calls relay either two updates or none.
    EXPECT_EQ(relayed.size(), traitsOf(typed.operation).reportsProgress ? 2u : 0u);
    // An operation that cannot be cancelled is sent with a token that is not cancelled, although
    // the caller's was. Passing the caller's token on would fail here.
    for (const auto& cancellation : transport.cancellations)
        EXPECT_EQ(cancellation.isCancelled(), traitsOf(typed.operation).cancellable);
    // The five seconds offered survive only where cancellation is possible; otherwise the wait is
    // zero.
    for (auto wait : transport.waitsAfterDeadline)
        EXPECT_EQ(wait, traitsOf(typed.operation).cancellable ? std::chrono::seconds(5) : std::chrono::seconds(0));
}

INSTANTIATE_TEST_SUITE_P(HelperClient, TypedRequest, ::testing::ValuesIn(typedCases()),
                         [](const auto& info) { return std::string(wireName(info.param.operation)); });

TEST(TypedRequests, SendTheRequestWholeAndDecodeTheReplyWhole) {
    // The name outside ASCII and the icon bytes are the parts most easily damaged on the way
    // through JSON, so the request holds both.
    CreateCloneRequest request{Uuid::random(), "0123456789abcdef", "/Applications/A.app", "com.example.a", "分身",
                               bytesOf("icon")};
    const CreateCloneResponse response{request.cloneID, request.shortID, "com.ostry.velma.clone.0123456789abcdef",
                                       "/home/u/Clone.app"};
    ScriptedTransport transport([&](const HelperRequestEnvelope& sent, const HelperProgressHandler&) {
        return HelperResult<HelperResponseEnvelope>(answer(sent, *encodeLimitedJSON(response)));
    });
    DefaultHelperClient client(transport);
    auto created = finishWithin(client.call<HelperOperation::createClone>(request));
    ASSERT_TRUE(created && *created);
    EXPECT_EQ(**created, response);
    // Decoding what was sent and comparing the whole request also catches a field that was
    // dropped, without listing the fields here.
    EXPECT_EQ(decodeLimitedJSON<CreateCloneRequest>(transport.sent.at(0).payload).value(), request);
}

// A request and the reply a daemon gives to it, for one operation.
template <HelperOperation operation>
struct Exchanged {
    static constexpr HelperOperation op = operation;
    HelperRequest<operation> request;
    protocol::ResponseOf<operation> response;
};

// Chosen once for the whole run, so a sample's request and its response name the same clone.
const Uuid sampleClone = Uuid::random();
const std::string sampleClonePath = "/home/u/Library/Application Support/Velmar/Clones/c0123456789abcdef/Clone.app";

// Declared without a body on purpose of the samples below: an operation put on the test's list
// without a sample of its own does not link, instead of being tested with an empty one.
template <HelperOperation operation>
Exchanged<operation> exchanged();

template <>
Exchanged<HelperOperation::preflightClone> exchanged() {
    return {{"/Applications/Notes.app", "com.example.notes"}, {"com.example.notes", "笔记", "3.2.1", 4, true, false}};
}
template <>
Exchanged<HelperOperation::editClone> exchanged() {
    return {{sampleClone, "0123456789abcdef", "com.ostry.velma.clone.0123456789abcdef", "工作", bytesOf("png")},
            {sampleClone, "0123456789abcdef", "com.ostry.velma.clone.0123456789abcdef", sampleClonePath}};
}
template <>
Exchanged<HelperOperation::launchClone> exchanged() {
    return {{sampleClone, "0123456789abcdef", "com.ostry.velma.clone.0123456789abcdef"},
            {sampleClone, "0123456789abcdef", "com.ostry.velma.clone.0123456789abcdef", sampleClonePath,
             "/home/u/Library/Application Support/Velmar/Clones/c0123456789abcdef/UserData"}};
}
template <>
Exchanged<HelperOperation::upgradeCloneLaunchProtection> exchanged() {
    return {{sampleClone, "0123456789abcdef", "com.ostry.velma.clone.0123456789abcdef"},
            {sampleClone, "0123456789abcdef", "com.ostry.velma.clone.0123456789abcdef", sampleClonePath, 9}};
}
template <>
Exchanged<HelperOperation::inspectApplicationUninstall> exchanged() {
    ApplicationUninstallPlanItem application{.id = "application",
                                             .path = "/Applications/Notes.app",
                                             .isSelectedByDefault = true,
                                             .byteCount = 4096};
    // The plan is nested, with an application and a list of items inside, so this sample covers
    // more than flat messages do. The half second in the timestamp is exact in binary, so it can
    // be compared for equality after the round trip.
    return {{"/Applications/Notes.app", "com.example.notes"},
            {Uuid::random(),
             {"com.example.notes", "Notes", "3.2.1", "/Applications/Notes.app"},
             true,
             {application},
             Timestamp{734567890.5}}};
}
template <>
Exchanged<HelperOperation::executeApplicationUninstall> exchanged() {
    return {{Uuid::random(), {"application", "0f0e0d0c-0b0a-4908-8706-050403020100"},
             ApplicationUninstallDeletionMode::permanentlyDelete},
            {}};
}

// GoogleTest repeats a typed suite for types, not for values. Each operation is therefore wrapped
// in an integral_constant, and the test reads it back as TypeParam::value.
template <class Operation>
class TypedRoundTrip : public ::testing::Test {};

using RoundTripOperations =
    ::testing::Types<std::integral_constant<HelperOperation, HelperOperation::preflightClone>,
                     std::integral_constant<HelperOperation, HelperOperation::editClone>,
                     std::integral_constant<HelperOperation, HelperOperation::launchClone>,
                     std::integral_constant<HelperOperation, HelperOperation::upgradeCloneLaunchProtection>,
                     std::integral_constant<HelperOperation, HelperOperation::inspectApplicationUninstall>,
                     std::integral_constant<HelperOperation, HelperOperation::executeApplicationUninstall>>;
TYPED_TEST_SUITE(TypedRoundTrip, RoundTripOperations);

// The declared request goes out whole under its operation, and the daemon's reply comes
// back whole as the declared response.
TYPED_TEST(TypedRoundTrip, SendsTheDeclaredRequestAndDecodesTheDeclaredResponse) {
    constexpr HelperOperation operation = TypeParam::value;
    const auto sample = exchanged<operation>();
    ScriptedTransport transport([&](const HelperRequestEnvelope& sent, const HelperProgressHandler&) {
        // The reply is the encoded sample, inside an envelope that answers the request just
        // received, so it passes the client's checks before it is decoded.
        return HelperResult<HelperResponseEnvelope>(answer(sent, *encodeLimitedJSON(sample.response)));
    });
    DefaultHelperClient client(transport);
    auto replied = finishWithin(client.call<operation>(sample.request));
    ASSERT_TRUE(replied && *replied) << (replied ? describe(replied->error()) : "no end");
    EXPECT_EQ(**replied, sample.response);
    // One request and no status before it: a typed call does not negotiate by itself.
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0].operation, operation);
    EXPECT_EQ(decodeLimitedJSON<HelperRequest<operation>>(transport.sent[0].payload).value(), sample.request);
}

// One typed call whose outcome is all a test looks at.
using OutcomeCall = std::function<QCoro::Task<HelperResult<void>>(DefaultHelperClient&)>;

// Drops the response and keeps only success or the error, so that operations with different
// response types fit into one table. The error is passed on unchanged, because the test compares
// it whole.
template <HelperOperation operation>
OutcomeCall outcomeOf() {
    return [](DefaultHelperClient& client) -> QCoro::Task<HelperResult<void>> {
        auto sending = client.call<operation>(HelperRequest<operation>{});
        auto result = co_await std::move(sending);
        if (!result) co_return unexpected(std::move(result).error());
        co_return HelperResult<void>{};
    };
}

struct GateCase {
    std::string name;
    std::int64_t spokenVersion;  // the only version the daemon speaks
    HelperOperation operation;
    OutcomeCall call;
    std::optional<std::string> refusal;  // none: sent
};

// Uninstalling needs version 3 and restoration version 4, while creation already works at 2. The
// cases stand on both sides of each limit: an uninstall is refused at 2 and sent at 3, a
// restoration is refused at 3 and sent at 4.
std::vector<GateCase> gateCases() {
    using Op = HelperOperation;
    // The texts are written out here and compared in full, so a change to the wording of a refusal
    // fails the test.
    const std::string noRestoration = "当前协议版本不支持分身恢复。";
    const std::string noUninstall = "当前协议版本不支持应用卸载。";
    return {
        {"RestorationAtTwo", 2, Op::restoreClone, outcomeOf<Op::restoreClone>(), noRestoration},
        {"UninstallAtTwo", 2, Op::executeApplicationUninstall, outcomeOf<Op::executeApplicationUninstall>(), noUninstall},
        {"PlanningAtTwo", 2, Op::inspectUserSelectedApplicationUninstall,
         outcomeOf<Op::inspectUserSelectedApplicationUninstall>(), noUninstall},
        {"CreationAtTwo", 2, Op::createClone, outcomeOf<Op::createClone>(), std::nullopt},
        {"RestorationAtThree", 3, Op::restoreClone, outcomeOf<Op::restoreClone>(), noRestoration},
        {"UninstallAtThree", 3, Op::executeApplicationUninstall, outcomeOf<Op::executeApplicationUninstall>(),
         std::nullopt},
        {"RestorationAtFour", 4, Op::restoreClone, outcomeOf<Op::restoreClone>(), std::nullopt},
    };
}

class VersionGate : public ::testing::TestWithParam<GateCase> {};

// Once the status has settled on an older version, an operation added after it is refused
// as the daemon refuses it, and never sent.
TEST_P(VersionGate, RefusesAnOperationNewerThanTheNegotiatedVersionAsTheDaemonDoes) {
    const GateCase& gate = GetParam();
    ScriptedTransport transport(speaking({gate.spokenVersion}));
    DefaultHelperClient client(transport);
    // The status has to come first. A new client assumes version 4, at which every operation in
    // the table would be sent and nothing refused.
    ASSERT_TRUE(finishWithin(client.call<HelperOperation::status>({})).value());
    // The negotiation takes a different number of requests for each version: three to get to 2,
    // two to get to 3 and one for 4. The checks below count from here.
    const std::size_t negotiation = transport.sent.size();

    auto outcome = finishWithin(gate.call(client));
    ASSERT_TRUE(outcome);
    if (!gate.refusal) {
        EXPECT_TRUE(*outcome) << describe(outcome->error());
        ASSERT_EQ(transport.sent.size(), negotiation + 1);
        EXPECT_EQ(transport.sent.back().operation, gate.operation);
        // An operation that is let through goes out at the version settled on, not at the newest
        // one the client knows.
        EXPECT_EQ(transport.sent.back().protocolVersion, gate.spokenVersion);
        return;
    }
    EXPECT_EQ(failureOf(outcome), (HelperFailure{HelperErrorCode::protocolIncompatible, *gate.refusal, std::nullopt,
                                                 std::nullopt}));
    // The count has not moved, so the refusal was made by the client and the daemon was not asked.
    EXPECT_EQ(transport.sent.size(), negotiation);
}

INSTANTIATE_TEST_SUITE_P(HelperClient, VersionGate, ::testing::ValuesIn(gateCases()),
                         [](const auto& info) { return info.param.name; });

TEST(TypedRequests, ProgressAndCancellationReachTheTransport) {
    const HelperProgressUpdate update{Uuid::random(), HelperProgressStage::signing, 0.5};
    CancellationToken cancellation;
    std::optional<bool> cancelledAtTheTransport;
    // The script refers to the transport it is given to. That works because it runs only when a
    // request arrives, after the transport has been built.
    ScriptedTransport transport([&](const HelperRequestEnvelope& sent, const HelperProgressHandler& progress) {
        progress(update);
        // Cancels while the request is under way, not before it as in the test of all operations.
        cancellation.cancel();
        // Reads the token that the transport received, not the caller's own. It is cancelled as
        // well only if the two share their state; a copy of the state at the start of the call
        // would still say no.
        cancelledAtTheTransport = transport.cancellations.back().isCancelled();
        // The answer is given in spite of the cancellation, so the call ends in success and the
        // test looks only at what was passed along.
        return HelperResult<HelperResponseEnvelope>(answer(sent, defaultResponsePayload(sent.operation)));
    });
    DefaultHelperClient client(transport);
    std::vector<HelperProgressUpdate> relayed;
    auto created = finishWithin(client.call<HelperOperation::createClone>(
        {}, {.progress = [&](const HelperProgressUpdate& u) { relayed.push_back(u); }, .cancellation = cancellation}));
    ASSERT_TRUE(created && *created);
    EXPECT_EQ(relayed, std::vector{update});
    EXPECT_EQ(cancelledAtTheTransport, true);
}

TEST(TypedRequests, ARequestThatCannotBeEncodedIsNeverSent) {
    ScriptedTransport transport(speaking({4}));
    DefaultHelperClient client(transport);
    CreateCloneRequest request;
    // Neither byte can occur anywhere in UTF-8, so the name has no form in JSON and encoding the
    // request fails.
    request.displayName = "\xff\xfe";  // not UTF-8
    auto created = finishWithin(client.call<HelperOperation::createClone>(request));
    ASSERT_TRUE(created && !*created);
    // The error is the general one of the encoding, not a HelperFailure, which would read as an
    // answer about the request.
    EXPECT_TRUE(std::holds_alternative<Error>(created->error())) << describe(created->error());
    EXPECT_TRUE(transport.sent.empty());
}

TEST(TypedRequests, ARepliedMessageThatDoesNotDecodeIsAnInvalidPayload) {
    ScriptedTransport transport([](const HelperRequestEnvelope& sent, const HelperProgressHandler&) {
        // The envelope is in order and so is the JSON, but the text is no identifier. The reply
        // therefore passes the envelope checks and fails only when the message is decoded.
        return HelperResult<HelperResponseEnvelope>(answer(sent, bytesOf(R"({"cloneID":"nope"})")));
    });
    DefaultHelperClient client(transport);
    auto launched = finishWithin(client.call<HelperOperation::launchClone>({}));
    ASSERT_TRUE(launched && !*launched);
    EXPECT_EQ(launched->error(), HelperClientError(HelperProtocolError::invalidPayload()));
}

TEST(CancelOperation, NamesTheOperationTwiceAtTheNegotiatedVersionAndAcceptsAnyJson) {
    ScriptedTransport transport([](const HelperRequestEnvelope& sent, const HelperProgressHandler&) {
        // An array is not the shape of any message here. It is accepted because a cancellation
        // needs a reply with a payload but does not decode it into a response.
        return HelperResult<HelperResponseEnvelope>(answer(sent, bytesOf("[1, 2]")));
    });
    DefaultHelperClient client(transport);
    const Uuid operation = Uuid::random();
    auto cancelled = finishWithin(client.cancelOperation(operation));
    ASSERT_TRUE(cancelled && *cancelled);
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.operation, HelperOperation::cancelOperation);
    EXPECT_EQ(sent.protocolVersion, 4);
    // The identifier in the envelope is that of the operation to cancel, not a new one, and the
    // message repeats it. Both places are checked, here and in the next line.
    EXPECT_EQ(sent.operationID, operation);
    EXPECT_EQ(decodeLimitedJSON<CancelOperationRequest>(sent.payload)->operationID, operation);
}

TEST(CancelOperation, AReplyWithoutPayloadIsMissing) {
    ScriptedTransport transport([](const HelperRequestEnvelope& sent, const HelperProgressHandler&) {
        // Neither a payload nor a failure. Even though the content of the reply does not matter to
        // a cancellation, it goes through the same checks as other replies, and its absence is an
        // error.
        return HelperResult<HelperResponseEnvelope>(
            HelperResponseEnvelope{sent.protocolVersion, sent.requestID, std::nullopt, std::nullopt});
    });
    DefaultHelperClient client(transport);
    auto cancelled = finishWithin(client.cancelOperation(Uuid::random()));
    ASSERT_TRUE(cancelled && !*cancelled);
    // If the error were of another kind, std::get would throw and the test would fail there.
    EXPECT_EQ(diagnosticCodeOf(std::get<HelperFailure>(cancelled->error())), "response-missing");
}

}  // namespace
}  // namespace velmar::app::testing
