/*
 * Sends request envelopes through one HelperRequestHandler, with scripted engines behind it, and
 * checks the response and what stays in the cancellation registry. A request passes the version
 * gate and the size check, then has its payload decoded and reaches an engine, whose result,
 * error, quarantine or exception becomes the response. The registry is shared state: long
 * operations are active in it while they run, cancels wait in it by caller and operation
 * identifier, and quarantined operations stay active in it. Tests therefore script an engine or
 * set up the registry first, call the handler next, and inspect response, call counts and registry
 * last.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/OperationDeclarations.h"
#include "helper/service/HelperRequestHandler.h"
#include "tests/helper/service/ScriptedEngines.h"
#include "tests/support/TestSupport.h"

namespace velmar::protocol {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of HelperFailure. It is what makes a failed comparison of whole failures readable.
void PrintTo(const HelperFailure& failure, std::ostream* out) {
    *out << wireName(failure.code) << ": " << failure.displayText();
    if (failure.diagnostic) *out << " [" << failure.diagnostic->toJson().dump() << "]";
}
}  // namespace velmar::protocol

namespace velmar::helper {
namespace {

using namespace protocol;
using namespace std::chrono_literals;

// All four members are filled, detail and diagnostic included, so a comparison with it notices any
// one of them being lost or rewritten on the way through the handler.
const HelperFailure sourceGone{HelperErrorCode::sourceUnavailable, "来源应用不可用。", "/Applications/X.app",
                               FailureDiagnostic{"source-unavailable", "copying", "helper"}};

template <class Message>
Bytes payloadOf(const Message& message) {
    // The encoded value is taken without a check, so this suits only messages that fit the size
    // limit. Payloads meant to be oversized or unreadable are built from raw bytes instead.
    return std::move(encodeLimitedJSON(message)).value();
}

// A creation request that decodes, so that the handler goes on to call the engine. Tests of
// unreadable payloads write their own bytes.
CreateCloneRequest someCreateRequest() {
    return {Uuid::random(), "0123456789abcdef", "/Applications/X.app", "com.example.x", "X", std::nullopt};
}

// The order of the members matters: the handler is initialised from the folder, the registry's
// address and the engines, so it has to be declared after them. It is then also destroyed before
// the registry it points to. The self-remover works on paths resolved against the temporary
// folder, which keeps a removal request away from an installed helper.
class HelperRequestHandlerTest : public ::testing::Test {
protected:
    // The connection's caller, an administrator who confirmed it.
    static constexpr uid_t caller = 1001;
    testing::TemporaryFolder folder;
    OperationCancellationRegistry registry;
    std::shared_ptr<ScriptedCloneEngine> engine = std::make_shared<ScriptedCloneEngine>();
    std::shared_ptr<CountingUninstallEngine> uninstallEngine = std::make_shared<CountingUninstallEngine>();
    std::optional<HelperInstallationIntegrityError> installationProblem;
    HelperRequestHandler handler{{engine, std::make_shared<UnavailableCloneDeletionEngine>(), uninstallEngine,
                                  &registry, HelperUninstaller(InstalledHelperPaths::resolvedBy(SystemPaths(folder.path()))),
                                  [this]() -> Expected<void, HelperInstallationIntegrityError> {
                                      // The member is read on each call rather than when the
                                      // handler is built, so a test can damage or repair the
                                      // installation between two requests to the same handler.
                                      if (installationProblem) return unexpected(*installationProblem);
                                      return {};
                                  },
                                  11, nullptr, caller, [] { return true; }}};

    // Each envelope gets a fresh request identifier. The operation identifier is random too unless
    // a test passes one, which it must do to find the operation in the registry or to cancel it
    // afterwards.
    static HelperRequestEnvelope envelope(HelperOperation operation, Bytes payload, std::int64_t version = 4,
                                          Uuid operationID = Uuid::random()) {
        return {version, Uuid::random(), operationID, operation, std::move(payload)};
    }

    HelperResponseEnvelope handle(const HelperRequestEnvelope& request,
                                  std::vector<HelperProgressUpdate>* progress = nullptr) {
        // Without a place to collect them, progress updates are dropped. The vector is filled
        // without a lock, so it should be read only once the request has returned.
        return handler.handle(request, [progress](const HelperProgressUpdate& update) {
            if (progress) progress->push_back(update);
        });
    }

    template <class Message>
    static Message responseOf(const HelperResponseEnvelope& response) {
        // This does not stop the test, it only records the mistake. The failure is dereferenced
        // only when the expectation does not hold, because GoogleTest evaluates the streamed text
        // in that case alone.
        EXPECT_FALSE(response.failure) << response.failure->displayText();
        // A missing payload is decoded as empty bytes, and the result is taken without a check.
        // Callers should use this only for responses they expect to succeed.
        return std::move(decodeLimitedJSON<Message>(response.payload.value_or(Bytes{}))).value();
    }
};

TEST_F(HelperRequestHandlerTest, StatusRepeatsTheVersionAndReportsTheBuild) {
    // The reply is written in the version of the request, not in the newest one: a request at 2
    // gets an envelope and a status that both say 2, with the operations and capabilities of
    // version 2.
    for (std::int64_t version : {2, 3, 4}) {
        auto request = envelope(HelperOperation::status, {}, version);
        auto response = handle(request);
        EXPECT_EQ(response.protocolVersion, version);
        EXPECT_EQ(response.requestID, request.requestID);
        auto status = responseOf<HelperStatusResponse>(response);
        EXPECT_EQ(status.version, "1.0.0");
        EXPECT_EQ(status.buildNumber, 11);
        EXPECT_EQ(status.protocolVersion, version);
        EXPECT_EQ(status.supportedOperations, operationsAcceptedAt(version));
        EXPECT_EQ(status.capabilities, capabilitiesAdvertisedAt(version));
    }
}

TEST_F(HelperRequestHandlerTest, StatusOfAnIncompleteInstallationFails) {
    // Set after the handler was built; its check reads the member again for this request.
    installationProblem = HelperInstallationIntegrityError::gatekeeperMissing;
    auto response = handle(envelope(HelperOperation::status, {}));
    ASSERT_TRUE(response.failure);
    EXPECT_FALSE(response.payload);
    EXPECT_EQ(response.failure->code, HelperErrorCode::helperVersionIncompatible);
    EXPECT_EQ(response.failure->message, "本地组件安装不完整。");
    ASSERT_TRUE(response.failure->diagnostic);
    EXPECT_EQ(response.failure->diagnostic->code, "gatekeeper-missing");
    EXPECT_EQ(response.failure->diagnostic->stage, "status");
    EXPECT_EQ(response.failure->diagnostic->stageSource, "helper");
}

// The encoded response is the handled response encoded, byte for byte, for status requests
// answered from the encoded envelope and for those refused or failed on the way.
TEST_F(HelperRequestHandlerTest, EncodedResponseIsTheHandledResponseEncoded) {
    struct Case {
        const char* name;
        HelperRequestEnvelope request;
        std::optional<HelperInstallationIntegrityError> problem;
    };
    const Uuid nil{};
    const Case cases[] = {
        {"StatusAt2", envelope(HelperOperation::status, {}, 2), std::nullopt},
        {"StatusAt3", envelope(HelperOperation::status, bytesOf("{}"), 3), std::nullopt},
        {"StatusAt4", envelope(HelperOperation::status, {}, 4), std::nullopt},
        {"StatusOfTheNilIdentifier", {4, nil, nil, HelperOperation::status, {}}, std::nullopt},
        {"StatusAt1", envelope(HelperOperation::status, {}, 1), std::nullopt},
        {"StatusAt5", envelope(HelperOperation::status, {}, 5), std::nullopt},
        {"StatusOfADamagedInstallation", envelope(HelperOperation::status, {}, 3),
         HelperInstallationIntegrityError::resourceBundleMissing},
        {"OtherOperation", envelope(HelperOperation::createClone, bytesOf("{}")), std::nullopt},
    };
    // The problem is assigned for every case, an empty one included, so the damaged installation
    // of one case does not carry over into the next.
    for (const auto& [name, request, problem] : cases) {
        installationProblem = problem;
        // Both paths get the same envelope, because the response repeats the request identifier.
        // Two envelopes built separately would have different random identifiers and could not
        // match byte for byte.
        EXPECT_EQ(handler.respond(request, {}), encodedResponse(handle(request))) << name;
    }
}

// The reply version equals the request's when that version is supported but the operation is not
// yet part of it, as with 2 and 2. When the version itself is unsupported, the reply falls back to
// 4, as with 1, 5 and -3.
struct RefusalCase {
    const char* name;
    HelperOperation operation;
    std::int64_t version;
    std::int64_t replyVersion;
    HelperFailure failure;
};

class HelperRequestRefusalTest : public HelperRequestHandlerTest,
                                 public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HelperRequestRefusalTest, ReachesNeitherEngineNorRegistry) {
    Uuid operationID = Uuid::random();
    // The engine counters and the registry are looked at afterwards to show that the gate comes
    // before registration and before any work. A refusal after registering could consume a cancel
    // that is waiting for this operation.
    auto response = handle(envelope(GetParam().operation, bytesOf("{}"), GetParam().version, operationID));
    ASSERT_TRUE(response.failure);
    EXPECT_EQ(*response.failure, GetParam().failure);
    EXPECT_EQ(response.protocolVersion, GetParam().replyVersion);
    EXPECT_EQ(engine->calls, 0);
    EXPECT_EQ(uninstallEngine->calls, 0);
    EXPECT_TRUE(registry.activeOperationIDs(caller).empty());
}

// The detail is given only when the version itself is unsupported, and is then its decimal text,
// such as "-3". An operation too new for a supported version has no detail.
HelperFailure incompatible(const char* message, std::optional<std::string> detail = std::nullopt) {
    return {HelperErrorCode::protocolIncompatible, message, std::move(detail), std::nullopt};
}

INSTANTIATE_TEST_SUITE_P(
    Gates, HelperRequestRefusalTest,
    ::testing::Values(
        RefusalCase{"RestorationAt3", HelperOperation::restoreClone, 3, 3, incompatible("当前协议版本不支持分身恢复。")},
        RefusalCase{"RestorationAt2", HelperOperation::restoreClone, 2, 2, incompatible("当前协议版本不支持分身恢复。")},
        RefusalCase{"UninstallExecutionAt2", HelperOperation::executeApplicationUninstall, 2, 2,
                    incompatible("当前协议版本不支持应用卸载。")},
        RefusalCase{"UninstallInspectionAt2", HelperOperation::inspectApplicationUninstall, 2, 2,
                    incompatible("当前协议版本不支持应用卸载。")},
        RefusalCase{"VersionOne", HelperOperation::status, 1, 4, incompatible("Helper 协议版本不兼容。", "1")},
        RefusalCase{"VersionFive", HelperOperation::createClone, 5, 4, incompatible("Helper 协议版本不兼容。", "5")},
        RefusalCase{"NegativeVersion", HelperOperation::createClone, -3, 4,
                    incompatible("Helper 协议版本不兼容。", "-3")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperRequestHandlerTest, EveryOperationIsGatedAtTheVersionItsDeclarationNames) {
    for (HelperOperation operation : allCases<HelperOperation>()) {
        for (std::int64_t version = 2; version <= newestProtocolVersion; ++version) {
            // The empty object lacks members that some operations require, so many of these
            // requests fail for other reasons. Only the incompatible-protocol code counts as a
            // refusal by the gate.
            auto response = handle(envelope(operation, bytesOf("{}"), version));
            bool refused = response.failure && response.failure->code == HelperErrorCode::protocolIncompatible;
            EXPECT_EQ(refused, version < traitsOf(operation).minimumVersion())
                << wireName(operation) << " at version " << version;
            // The advertised list has to agree with the gate. Restoration at version 3 is refused
            // and so must be listed 0 times; an operation that passes the gate must be listed
            // exactly once, so a duplicate fails as well.
            EXPECT_EQ(std::ranges::count(operationsAcceptedAt(version), operation), refused ? 0 : 1);
        }
    }
}

TEST_F(HelperRequestHandlerTest, OversizedPayloadOfAnEnvelopeBuiltInProcessIsRefused) {
    // One byte over the limit. The bytes are not valid JSON either, so getting the size message
    // rather than the one for unreadable data shows that the size is checked before decoding.
    auto response = handle(envelope(HelperOperation::createClone, Bytes(maximumMessageByteCount + 1, '{')));
    ASSERT_TRUE(response.failure);
    EXPECT_EQ(response.failure->code, HelperErrorCode::invalidRequest);
    EXPECT_EQ(response.failure->message, "Helper 消息超过大小限制。");
    EXPECT_EQ(engine->calls, 0);
}

TEST_F(HelperRequestHandlerTest, UnreadablePayloadFailsAndLeavesTheRegistryAsItWas) {
    Uuid operationID = Uuid::random();
    // This is well-formed JSON whose identifier is not a UUID. Creation registers before it reads
    // its payload, so the empty registry below holds only if the operation is also finished when
    // decoding fails.
    auto response = handle(envelope(HelperOperation::createClone, bytesOf(R"({"cloneID":"nope"})"), 4, operationID));
    ASSERT_TRUE(response.failure);
    EXPECT_EQ(*response.failure,
              (HelperFailure{HelperErrorCode::invalidRequest, "Helper 请求数据无效。", std::nullopt, std::nullopt}));
    EXPECT_EQ(engine->calls, 0);
    EXPECT_TRUE(registry.activeOperationIDs(caller).empty());
}

TEST_F(HelperRequestHandlerTest, CreationRegistersBeforeReadingAndUninstallInspectionAfter) {
    // A pending cancel is consumed when a registered operation finishes: creation registers
    // even when its payload is unreadable, the uninstall inspection only once it was read.
    Uuid operationID = Uuid::random();
    // The cancel arrives while nothing with this identifier is registered, and the registry keeps
    // it. The inspection has to come first: a creation would use up the cancel and leave nothing
    // for the first expectation to find.
    registry.cancel({caller, operationID});
    handle(envelope(HelperOperation::inspectApplicationUninstall, bytesOf("[]"), 4, operationID));
    EXPECT_TRUE(registry.isCancelled({caller, operationID}));
    handle(envelope(HelperOperation::createClone, bytesOf("[]"), 4, operationID));
    EXPECT_FALSE(registry.isCancelled({caller, operationID}));
}

TEST_F(HelperRequestHandlerTest, LongOperationIsActiveWhileItRunsAndReportsProgressWithItsOperationID) {
    Uuid operationID = Uuid::random();
    bool activeInside = false;
    engine->create = [&](const ProgressReporter& progress, const CancellationCheck&) -> OperationResult<CreateCloneResponse> {
        // Looked up from inside the engine, because the entry is gone again by the time the
        // handler returns.
        activeInside = registry.activeOperationIDs(caller).count(operationID) == 1;
        progress(HelperProgressStage::copying, 0.15);
        progress(HelperProgressStage::finished, 1.0);
        return CreateCloneResponse{Uuid::random(), "0123456789abcdef", "com.ostry.velma.clone.0123456789abcdef",
                                   "/home/u/Clone.app"};
    };
    std::vector<HelperProgressUpdate> progress;
    auto response = handle(envelope(HelperOperation::createClone, payloadOf(someCreateRequest()), 4, operationID),
                           &progress);
    EXPECT_EQ(responseOf<CreateCloneResponse>(response).applicationPath, "/home/u/Clone.app");
    EXPECT_TRUE(activeInside);
    EXPECT_TRUE(registry.activeOperationIDs(caller).empty());
    // The engine reports only a stage and a fraction. The handler adds the operation identifier,
    // and the updates arrive in the order in which they were reported.
    EXPECT_EQ(progress, (std::vector<HelperProgressUpdate>{{operationID, HelperProgressStage::copying, 0.15},
                                                           {operationID, HelperProgressStage::finished, 1.0}}));
}

// Waits for the cancel; false when none came within ten seconds.
bool awaitCancel(const CancellationCheck& isCancelled, std::promise<void>& started) {
    // Signals that the engine is running, so that the cancel is sent to an operation already under
    // way and not left waiting for a later one. A promise can be set only once, so each run needs
    // its own.
    started.set_value();
    // The time limit turns a cancel that is not delivered into an ordinary failed expectation.
    // Without it the engine would loop for ever and the test would hang.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (isCancelled()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// An operation declared cancellable, run until a cancel reaches it: a creation fails as
// cancelled; an uninstall execution answers what it removed and leaves the rest.
struct CancelledCase {
    const char* name;
    HelperOperation operation;
    Bytes payload;
};

class CancelledOperationTest : public HelperRequestHandlerTest, public ::testing::WithParamInterface<CancelledCase> {};

TEST_P(CancelledOperationTest, ACancelFromAnotherThreadReachesTheRunningOperation) {
    Uuid operationID = Uuid::random();
    std::promise<void> started;
    // Both engines are scripted for every case, though each case calls only one of them. If no
    // cancel comes, the plain error gives another outcome than the one expected below.
    engine->create = [&](const ProgressReporter&, const CancellationCheck& isCancelled) -> OperationResult<CreateCloneResponse> {
        if (!awaitCancel(isCancelled, started)) return unexpected(Error{"never cancelled"});
        return unexpected(HelperFailure{HelperErrorCode::cancelled, cancelledMessage, std::nullopt, std::nullopt});
    };
    const ApplicationUninstallItemResult removed{"application", ApplicationUninstallItemKind::application, true, std::nullopt};
    const ApplicationUninstallItemResult left{"cache", ApplicationUninstallItemKind::cache, false,
                                              HelperFailure{HelperErrorCode::cancelled, cancelledMessage, "/c", std::nullopt}};
    uninstallEngine->execution =
        [&](const CancellationCheck& isCancelled) -> OperationResult<std::vector<ApplicationUninstallItemResult>> {
        if (!awaitCancel(isCancelled, started)) return unexpected(Error{"never cancelled"});
        return std::vector{removed, left};
    };
    // Everything captured by reference is declared before this future. Should the assertion below
    // leave the test early, the future's destructor waits for the operation to end before those
    // locals are destroyed.
    auto running = std::async(std::launch::async,
                              [&] { return handle(envelope(GetParam().operation, GetParam().payload, 4, operationID)); });
    ASSERT_EQ(started.get_future().wait_for(10s), std::future_status::ready);
    // The operation is named twice, in the envelope and in the payload, and the two must agree for
    // the cancel to be accepted.
    auto cancel = handle(envelope(HelperOperation::cancelOperation, payloadOf(CancelOperationRequest{operationID}), 4,
                                  operationID));
    EXPECT_FALSE(cancel.failure);
    auto response = running.get();
    // A cancelled uninstall is still a successful response: the cancellation shows up only in the
    // result of the item that was left, so the caller learns what has already been removed.
    if (GetParam().operation == HelperOperation::createClone) {
        ASSERT_TRUE(response.failure);
        EXPECT_EQ(response.failure->code, HelperErrorCode::cancelled);
    } else {
        EXPECT_EQ(responseOf<ExecuteApplicationUninstallResponse>(response).itemResults, (std::vector{removed, left}));
    }
    EXPECT_FALSE(registry.isCancelled({caller, operationID}));  // consumed by the operation's finish
}

INSTANTIATE_TEST_SUITE_P(
    Operations, CancelledOperationTest,
    ::testing::Values(CancelledCase{"createClone", HelperOperation::createClone, payloadOf(someCreateRequest())},
                      CancelledCase{"executeApplicationUninstall", HelperOperation::executeApplicationUninstall,
                                    payloadOf(ExecuteApplicationUninstallRequest{
                                        Uuid::random(), {"application", "cache"},
                                        ApplicationUninstallDeletionMode::permanentlyDelete})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperRequestHandlerTest, CancelMustNameItsOwnOperationButNeedsNoRunningOne) {
    Uuid operationID = Uuid::random();
    // The payload names a different operation from the envelope. Besides the refusal, no cancel
    // may be recorded for the envelope's operation.
    auto mismatched = handle(envelope(HelperOperation::cancelOperation,
                                      payloadOf(CancelOperationRequest{Uuid::random()}), 4, operationID));
    ASSERT_TRUE(mismatched.failure);
    EXPECT_EQ(*mismatched.failure, (HelperFailure{HelperErrorCode::invalidRequest, "取消请求的操作标识不一致。",
                                                  std::nullopt, std::nullopt}));
    EXPECT_FALSE(registry.isCancelled({caller, operationID}));

    // No operation is running, yet the cancel is accepted and stays recorded, so an operation that
    // starts after its cancel can still find it. Version 2 shows that cancelling is open to the
    // oldest supported version.
    auto matched = handle(envelope(HelperOperation::cancelOperation, payloadOf(CancelOperationRequest{operationID}), 2,
                                   operationID));
    EXPECT_FALSE(matched.failure);
    EXPECT_EQ(matched.protocolVersion, 2);
    EXPECT_TRUE(registry.isCancelled({caller, operationID}));
}

struct QuarantineCase {
    const char* name;
    HelperOperation operation;
    std::optional<std::string> message;  // none: not an operation that can quarantine
    bool withDiagnostic = true;
};

class HelperQuarantineTest : public HelperRequestHandlerTest, public ::testing::WithParamInterface<QuarantineCase> {};

TEST_P(HelperQuarantineTest, UnconfirmedToolKeepsTheOperationActive) {
    // This process stands in for the tool whose end could not be confirmed, because it is certain
    // to be alive while the registry is inspected. An entry for a process that has ended would not
    // be a dependable example.
    const StagingQuarantine quarantine{
        ::getpid(), GetParam().withDiagnostic ? FailureDiagnostic{"termination-unconfirmed", "copying", "helper", "ditto",
                                                                  {}, {}, {}, "quarantined", {}}
                                              : FailureDiagnostic{}};
    engine->create = [&](const ProgressReporter&, const CancellationCheck&) -> OperationResult<CreateCloneResponse> {
        return unexpected(quarantine);
    };
    engine->restore = [&]() -> OperationResult<RestoreCloneResponse> { return unexpected(quarantine); };
    engine->edit = [&]() -> OperationResult<EditCloneResponse> { return unexpected(quarantine); };
    engine->upgrade = [&]() -> OperationResult<UpgradeCloneContentResponse> { return unexpected(quarantine); };

    // One payload holds the members needed by all four requests, so each case decodes and reaches
    // its engine. The cases rely on members a request does not know being ignored.
    Json payload = {{"cloneID", Uuid::random().text()}, {"shortID", "0123456789abcdef"},
                    {"sourcePath", "/Applications/X.app"},  {"expectedBundleIdentifier", "com.example.x"},
                    {"displayName", "X"},                   {"bundleIdentifier", "com.ostry.velma.clone.0123456789abcdef"},
                    {"expectedSourceBundleIdentifier", "com.example.x"}, {"expectedSourceVersion", "1.0"},
                    {"iconPNGData", ""}};
    Uuid operationID = Uuid::random();
    auto response = handle(envelope(GetParam().operation, bytesOf(payload.dump()), 4, operationID));
    ASSERT_TRUE(response.failure);
    if (GetParam().message) {
        // A quarantine whose diagnostic is empty must give a failure without any diagnostic, not
        // one with blank members.
        auto diagnostic = GetParam().withDiagnostic ? std::optional(quarantine.diagnostic) : std::nullopt;
        EXPECT_EQ(*response.failure, (HelperFailure{HelperErrorCode::rollbackFailed, *GetParam().message,
                                                    "pid=" + std::to_string(::getpid()), diagnostic}));
        // Our own process is alive, so the operation stays active after it has finished.
        EXPECT_EQ(registry.activeOperationIDs(caller), std::set<Uuid>{operationID});
    } else {
        // Editing has no quarantine handling, so the same engine error ends as an ordinary
        // internal failure and the operation is finished instead of staying active.
        EXPECT_EQ(response.failure->code, HelperErrorCode::internalFailure);
        EXPECT_EQ(response.failure->message, "Helper 操作失败。");
        EXPECT_TRUE(registry.activeOperationIDs(caller).empty());
    }
}

// Restoration has wording of its own, about concurrent restoring, while the content upgrade shares
// the text about concurrent deletion with creation.
INSTANTIATE_TEST_SUITE_P(
    Operations, HelperQuarantineTest,
    ::testing::Values(
        QuarantineCase{"Creation", HelperOperation::createClone,
                       "无法确认外部命令已经终止；为避免并发删除，已隔离 staging。"},
        QuarantineCase{"Restoration", HelperOperation::restoreClone,
                       "无法确认外部命令已经终止；为避免并发恢复，已隔离 staging。"},
        QuarantineCase{"ContentUpgradeWithoutDiagnostic", HelperOperation::upgradeCloneContent,
                       "无法确认外部命令已经终止；为避免并发删除，已隔离 staging。", false},
        QuarantineCase{"Editing", HelperOperation::editClone, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperRequestHandlerTest, EngineFailuresPassUnchangedAndOtherErrorsBecomeInternal) {
    engine->create = [&](const ProgressReporter&, const CancellationCheck&) -> OperationResult<CreateCloneResponse> {
        return unexpected(sourceGone);
    };
    auto failed = handle(envelope(HelperOperation::createClone, payloadOf(someCreateRequest())));
    ASSERT_TRUE(failed.failure);
    EXPECT_EQ(*failed.failure, sourceGone);

    // An engine that is not built fails as any unexpected error does.
    auto unexpectedError = handle(envelope(HelperOperation::launchClone,
                                           bytesOf(R"({"cloneID":")" + Uuid::random().text() +
                                                   R"(","shortID":"0123456789abcdef","bundleIdentifier":"b"})")));
    ASSERT_TRUE(unexpectedError.failure);
    EXPECT_EQ(unexpectedError.failure->code, HelperErrorCode::internalFailure);
    EXPECT_EQ(unexpectedError.failure->message, "Helper 操作失败。");
    // The text of an unexpected error goes into the detail, while the message stays the general
    // one and no diagnostic is made up for it.
    EXPECT_EQ(unexpectedError.failure->detail, "the clone engine is not part of this build");
    EXPECT_FALSE(unexpectedError.failure->diagnostic);
}

TEST_F(HelperRequestHandlerTest, AnEngineThatThrowsGivesTheInternalFailureAndIsStillFinished) {
    engine->create = [](const ProgressReporter&, const CancellationCheck&) -> OperationResult<CreateCloneResponse> {
        // The handler has to catch this, put the exception's text into the detail, and still
        // finish the operation. An entry left behind would make the operation look active to later
        // inventories.
        throw std::runtime_error("engine exploded");
    };
    auto response = handle(envelope(HelperOperation::createClone, payloadOf(someCreateRequest())));
    ASSERT_TRUE(response.failure);
    EXPECT_EQ(*response.failure, (HelperFailure{HelperErrorCode::internalFailure, "Helper 操作失败。", "engine exploded",
                                                std::nullopt}));
    EXPECT_TRUE(registry.activeOperationIDs(caller).empty());
}

TEST_F(HelperRequestHandlerTest, OversizedResponseFailsAfterTheWorkAndFinishesTheOperation) {
    engine->create = [&](const ProgressReporter&, const CancellationCheck&) -> OperationResult<CreateCloneResponse> {
        // The path alone fills the whole limit, so the other members push the encoded response
        // over it.
        return CreateCloneResponse{Uuid::random(), "0123456789abcdef", "b",
                                   std::string(maximumMessageByteCount, 'a')};
    };
    auto response = handle(envelope(HelperOperation::createClone, payloadOf(someCreateRequest())));
    ASSERT_TRUE(response.failure);
    EXPECT_EQ(response.failure->message, "Helper 消息超过大小限制。");
    // The engine did run. A failure with the size message can therefore follow work that was
    // completed, and does not mean that nothing was changed.
    EXPECT_EQ(engine->calls, 1);
    EXPECT_TRUE(registry.activeOperationIDs(caller).empty());
}

TEST_F(HelperRequestHandlerTest, InventoryChecksItsRequestAndPassesTheActiveOperations) {
    auto missingMember = handle(envelope(HelperOperation::inventory, bytesOf("{}")));
    ASSERT_TRUE(missingMember.failure);
    EXPECT_EQ(missingMember.failure->message, "Helper 请求数据无效。");

    Uuid quarantined = Uuid::random();
    // Quarantining under the live process of this test is enough to make the operation active; no
    // request has to run for it.
    registry.quarantine({caller, quarantined}, ::getpid());
    std::set<Uuid> passed;
    engine->inventory = [&](const std::set<Uuid>& active) -> OperationResult<InventoryResult> {
        passed = active;
        return InventoryResult{{}, {quarantined}};
    };
    auto listed = handle(envelope(HelperOperation::inventory, payloadOf(InventoryRequest{{Uuid::random()}})));
    EXPECT_EQ(responseOf<InventoryResponse>(listed).incompleteOperationIDs, std::vector<Uuid>{quarantined});
    // The set comes from the registry alone. Neither the random identifier in the request nor the
    // inventory's own operation identifier may appear in it.
    EXPECT_EQ(passed, std::set<Uuid>{quarantined});
}

TEST_F(HelperRequestHandlerTest, SelfRemovalReportsWhatItRemoved) {
    // Resolved in the same way as for the handler's own uninstaller, so the files written here are
    // the very ones it looks for.
    auto paths = InstalledHelperPaths::resolvedBy(SystemPaths(folder.path()));
    testing::writeTextFile(paths.launchDaemon, "<plist/>");
    testing::writeTextFile(paths.legacyHelperExecutable, "x");
    auto response = handle(envelope(HelperOperation::uninstallHelper, {}));
    EXPECT_EQ(responseOf<UninstallHelperResponse>(response), (UninstallHelperResponse{true, true}));
    EXPECT_FALSE(std::filesystem::exists(paths.launchDaemon));
}

}  // namespace
}  // namespace velmar::helper
