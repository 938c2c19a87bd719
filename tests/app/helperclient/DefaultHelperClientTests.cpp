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

HelperFailure incompatible(std::string message) {
    return {HelperErrorCode::protocolIncompatible, std::move(message), std::nullopt, std::nullopt};
}

// The failure a result ended with; a test failure when it is anything else.
template <class T>
HelperFailure failureOf(const std::optional<HelperResult<T>>& result) {
    EXPECT_TRUE(result && !*result) << "the call did not fail";
    if (!result || *result) return {};
    const auto* failure = std::get_if<HelperFailure>(&result->error());
    EXPECT_TRUE(failure) << describe(result->error());
    return failure ? *failure : HelperFailure{};
}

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
    return [versions](const HelperRequestEnvelope& request, const HelperProgressHandler&)
               -> HelperResult<HelperResponseEnvelope> {
        if (!versions.contains(request.protocolVersion))
            return refusal(request, incompatible("refused " + std::to_string(request.protocolVersion)));
        if (request.operation == HelperOperation::status) return answer(request, statusPayload(request.protocolVersion));
        return answer(request, defaultResponsePayload(request.operation));
    };
}

TEST(HelperClientStatus, StepsDownToTheVersionTheDaemonSpeaksWithNewIdentifiersEachTime) {
    ScriptedTransport transport(speaking({2}));
    DefaultHelperClient client(transport);

    auto status = finishWithin(client.status());
    ASSERT_TRUE(status && *status) << (status ? describe(status->error()) : "no end");
    EXPECT_EQ((*status)->protocolVersion, 2);
    EXPECT_EQ(client.negotiatedProtocolVersion(), 2);

    ASSERT_EQ(transport.sent.size(), 3u);
    std::set<Uuid> requestIDs, operationIDs;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(transport.sent[i].protocolVersion, 4 - static_cast<std::int64_t>(i));
        EXPECT_EQ(transport.sent[i].operation, HelperOperation::status);
        EXPECT_EQ(textOf(transport.sent[i].payload), "{}");
        requestIDs.insert(transport.sent[i].requestID);
        operationIDs.insert(transport.sent[i].operationID);
    }
    EXPECT_EQ(requestIDs.size(), 3u);
    EXPECT_EQ(operationIDs.size(), 3u);

    // Later requests carry the negotiated version.
    ASSERT_TRUE(finishWithin(client.inventory(InventoryRequest{})).value());
    EXPECT_EQ(transport.sent.back().protocolVersion, 2);
}

TEST(HelperClientStatus, ThrowsTheLastRefusalAndKeepsTheVersionWhenNoVersionIsSpoken) {
    std::set<std::int64_t> spoken{3};
    ScriptedTransport transport([&](const HelperRequestEnvelope& request, const HelperProgressHandler& progress) {
        return speaking(spoken)(request, progress);
    });
    DefaultHelperClient client(transport);
    ASSERT_TRUE(finishWithin(client.status()).value());
    EXPECT_EQ(client.negotiatedProtocolVersion(), 3);

    spoken.clear();
    auto failed = finishWithin(client.status());
    EXPECT_EQ(failureOf(failed), incompatible("refused 2"));
    EXPECT_EQ(client.negotiatedProtocolVersion(), 3);
    EXPECT_EQ(transport.sent.size(), 2u + 3u);
}

TEST(HelperClientStatus, OtherErrorsEndTheNegotiationAtOnce) {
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
        auto status = finishWithin(client.status());
        ASSERT_TRUE(status && !*status);
        EXPECT_EQ(status->error(), error) << describe(error);
        EXPECT_EQ(transport.sent.size(), 1u);
        EXPECT_EQ(client.negotiatedProtocolVersion(), 4);
    }
}

TEST(HelperClientStatus, AReplyOfAnotherVersionAndRequestCountsAsIncompatible) {
    ScriptedTransport transport([](const HelperRequestEnvelope& request,
                                   const HelperProgressHandler&) -> HelperResult<HelperResponseEnvelope> {
        if (request.protocolVersion == 4)
            return HelperResponseEnvelope{3, Uuid::random(), statusPayload(3), std::nullopt};
        return answer(request, statusPayload(request.protocolVersion));
    });
    DefaultHelperClient client(transport);
    ASSERT_TRUE(finishWithin(client.status()).value());
    EXPECT_EQ(client.negotiatedProtocolVersion(), 3);
    EXPECT_EQ(transport.sent.size(), 2u);
}

struct ValidationCase {
    std::string name;
    std::function<HelperResponseEnvelope(const HelperRequestEnvelope&)> reply;
    std::optional<HelperErrorCode> code;  // none: accepted
    std::optional<std::string> diagnostic;
    std::string message;
};

const HelperFailure daemonFailure{HelperErrorCode::cloneRunning, "分身正在运行。", "pid=4", std::nullopt};

std::vector<ValidationCase> validationCases() {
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
    if (failure->diagnostic && GetParam().diagnostic) {
        EXPECT_EQ(failure->diagnostic->stage, "connection");
        EXPECT_EQ(failure->diagnostic->stageSource, "app-boundary");
    }
}

INSTANTIATE_TEST_SUITE_P(HelperClient, ReplyValidation, ::testing::ValuesIn(validationCases()),
                         [](const auto& info) { return info.param.name; });

// One typed request as a test calls it: the caller's operation identifier and progress
// handler are offered to every member, which takes what it declares.
struct TypedCase {
    HelperOperation operation;
    bool takesCallersIdentifier;
    std::function<QCoro::Task<bool>(DefaultHelperClient&, Uuid, HelperProgressHandler)> call;
    Bytes payload;  // the request message the call sends
};

template <HelperOperation operation, class Member>
TypedCase typedCase(bool takesCallersIdentifier, Member member) {
    return {operation, takesCallersIdentifier,
            [member](DefaultHelperClient& client, Uuid id, HelperProgressHandler progress) -> QCoro::Task<bool> {
                auto sending = member(client, HelperRequest<operation>{}, id, std::move(progress));
                auto result = co_await std::move(sending);
                co_return static_cast<bool>(result);
            },
            *encodeLimitedJSON(HelperRequest<operation>{})};
}

std::vector<TypedCase> typedCases() {
    using Op = HelperOperation;
    using C = DefaultHelperClient;
    using P = HelperProgressHandler;
    return {
        typedCase<Op::preflightClone>(false, [](C& c, auto r, Uuid, P) { return c.preflightClone(r); }),
        typedCase<Op::createClone>(false, [](C& c, auto r, Uuid, P p) { return c.createClone(r, p); }),
        typedCase<Op::restoreClone>(true, [](C& c, auto r, Uuid id, P p) { return c.restoreClone(r, id, p); }),
        typedCase<Op::editClone>(true, [](C& c, auto r, Uuid id, P p) { return c.editClone(r, id, p); }),
        typedCase<Op::upgradeCloneContent>(true,
                                           [](C& c, auto r, Uuid id, P p) { return c.upgradeCloneContent(r, id, p); }),
        typedCase<Op::upgradeCloneLaunchProtection>(
            false, [](C& c, auto r, Uuid, P) { return c.upgradeCloneLaunchProtection(r); }),
        typedCase<Op::launchClone>(false, [](C& c, auto r, Uuid, P) { return c.launchClone(r); }),
        typedCase<Op::terminateClone>(false, [](C& c, auto r, Uuid, P) { return c.terminateClone(r); }),
        typedCase<Op::inspectCloneDeletion>(false, [](C& c, auto r, Uuid, P) { return c.inspectCloneDeletion(r); }),
        typedCase<Op::executeCloneDeletion>(false, [](C& c, auto r, Uuid, P) { return c.executeCloneDeletion(r); }),
        typedCase<Op::deleteClone>(false, [](C& c, auto r, Uuid, P) { return c.deleteClone(r); }),
        typedCase<Op::inventory>(false, [](C& c, auto r, Uuid, P) { return c.inventory(r); }),
        typedCase<Op::inspectApplicationUninstall>(
            false, [](C& c, auto r, Uuid, P) { return c.inspectApplicationUninstall(r); }),
        typedCase<Op::inspectUserSelectedApplicationUninstall>(
            true, [](C& c, auto r, Uuid id, P) { return c.inspectUserSelectedApplicationUninstall(r, id); }),
        typedCase<Op::terminateApplicationForUninstall>(
            false, [](C& c, auto r, Uuid, P) { return c.terminateApplicationForUninstall(r); }),
        typedCase<Op::executeApplicationUninstall>(
            true, [](C& c, auto r, Uuid id, P) { return c.executeApplicationUninstall(r, id); }),
    };
}

class TypedRequest : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedRequest, FillsItsEnvelopeAndRelaysOnlyDeclaredProgress) {
    const TypedCase& typed = GetParam();
    const HelperProgressUpdate update{Uuid::random(), HelperProgressStage::copying, 0.25};
    ScriptedTransport transport([&](const HelperRequestEnvelope& request, const HelperProgressHandler& progress) {
        progress(update);
        return speaking({2, 3, 4})(request, progress);
    });
    std::vector<Uuid> provided;
    DefaultHelperClient client(transport, [&] { return provided.emplace_back(Uuid::random()); });
    const Uuid callers = Uuid::random();
    std::vector<HelperProgressUpdate> relayed;
    auto progress = [&](const HelperProgressUpdate& u) { relayed.push_back(u); };

    for (int call = 0; call < 2; ++call) ASSERT_TRUE(finishWithin(typed.call(client, callers, progress)).value_or(false));

    ASSERT_EQ(transport.sent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& sent = transport.sent[i];
        EXPECT_EQ(sent.operation, typed.operation);
        EXPECT_EQ(sent.protocolVersion, 4);
        EXPECT_EQ(sent.operationID, typed.takesCallersIdentifier ? callers : provided.at(i));
        EXPECT_EQ(sent.payload, typed.payload);
    }
    EXPECT_NE(transport.sent[0].requestID, transport.sent[1].requestID);
    EXPECT_EQ(provided.size(), typed.takesCallersIdentifier ? 0u : 2u);
    EXPECT_EQ(relayed.size(), traitsOf(typed.operation).reportsProgress ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(HelperClient, TypedRequest, ::testing::ValuesIn(typedCases()),
                         [](const auto& info) { return std::string(wireName(info.param.operation)); });

TEST(TypedRequests, SendTheRequestWholeAndDecodeTheReplyWhole) {
    CreateCloneRequest request{Uuid::random(), "0123456789abcdef", "/Applications/A.app", "com.example.a", "分身",
                               bytesOf("icon")};
    const CreateCloneResponse response{request.cloneID, request.shortID, "com.ostry.velma.clone.0123456789abcdef",
                                       "/home/u/Clone.app"};
    ScriptedTransport transport([&](const HelperRequestEnvelope& sent, const HelperProgressHandler&) {
        return HelperResult<HelperResponseEnvelope>(answer(sent, *encodeLimitedJSON(response)));
    });
    DefaultHelperClient client(transport);
    auto created = finishWithin(client.createClone(request, {}));
    ASSERT_TRUE(created && *created);
    EXPECT_EQ(**created, response);
    EXPECT_EQ(decodeLimitedJSON<CreateCloneRequest>(transport.sent.at(0).payload).value(), request);
}

TEST(TypedRequests, ARequestThatCannotBeEncodedIsNeverSent) {
    ScriptedTransport transport(speaking({4}));
    DefaultHelperClient client(transport);
    CreateCloneRequest request;
    request.displayName = "\xff\xfe";  // not UTF-8
    auto created = finishWithin(client.createClone(request, {}));
    ASSERT_TRUE(created && !*created);
    EXPECT_TRUE(std::holds_alternative<Error>(created->error())) << describe(created->error());
    EXPECT_TRUE(transport.sent.empty());
}

TEST(TypedRequests, ARepliedMessageThatDoesNotDecodeIsAnInvalidPayload) {
    ScriptedTransport transport([](const HelperRequestEnvelope& sent, const HelperProgressHandler&) {
        return HelperResult<HelperResponseEnvelope>(answer(sent, bytesOf(R"({"cloneID":"nope"})")));
    });
    DefaultHelperClient client(transport);
    auto launched = finishWithin(client.launchClone({}));
    ASSERT_TRUE(launched && !*launched);
    EXPECT_EQ(launched->error(), HelperClientError(HelperProtocolError::invalidPayload()));
}

TEST(CancelOperation, NamesTheOperationTwiceAtTheNegotiatedVersionAndAcceptsAnyJson) {
    ScriptedTransport transport([](const HelperRequestEnvelope& sent, const HelperProgressHandler&) {
        return HelperResult<HelperResponseEnvelope>(answer(sent, bytesOf("[1, 2]")));
    });
    DefaultHelperClient client(transport);
    const Uuid operation = Uuid::random();
    auto cancelled = finishWithin(client.cancelOperation(operation));
    ASSERT_TRUE(cancelled && *cancelled);
    const auto& sent = transport.sent.at(0);
    EXPECT_EQ(sent.operation, HelperOperation::cancelOperation);
    EXPECT_EQ(sent.protocolVersion, 4);
    EXPECT_EQ(sent.operationID, operation);
    EXPECT_EQ(decodeLimitedJSON<CancelOperationRequest>(sent.payload)->operationID, operation);
}

TEST(CancelOperation, AReplyWithoutPayloadIsMissing) {
    ScriptedTransport transport([](const HelperRequestEnvelope& sent, const HelperProgressHandler&) {
        return HelperResult<HelperResponseEnvelope>(
            HelperResponseEnvelope{sent.protocolVersion, sent.requestID, std::nullopt, std::nullopt});
    });
    DefaultHelperClient client(transport);
    auto cancelled = finishWithin(client.cancelOperation(Uuid::random()));
    ASSERT_TRUE(cancelled && !*cancelled);
    EXPECT_EQ(diagnosticCodeOf(std::get<HelperFailure>(cancelled->error())), "response-missing");
}

}  // namespace
}  // namespace velmar::app::testing
