/*
 * Turns one request envelope into a response envelope or its encoded bytes. A request that fails
 * validation or does not suit its protocol version is refused first; then the operation's value
 * indexes a table of `perform` instantiations, which read the payload, run the matching `Work` and
 * encode what it gave. Errors travel between these steps as `OperationError`, and `failureOf`
 * makes the wire failure of them. Cancellable operations stay in the cancellation registry while
 * they run, where a cancel request finds them by user and operation ID. Status requests given to
 * `respond` skip the table and take a ready envelope from the kept replies.
 */
#include "helper/service/HelperRequestHandler.h"

#include <array>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/OperationDeclarations.h"

namespace velmar::helper {

using namespace protocol;
using Collaborators = HelperRequestHandler::Collaborators;

namespace {

// The first two texts both say that an external command could not be confirmed as ended and that
// staging was isolated; they differ in the risk they name, concurrent deletion or concurrent
// restoration. `Work` picks one per operation through `quarantineMessage`.
constexpr char quarantinedDuringDeletionRiskMessage[] = "无法确认外部命令已经终止；为避免并发删除，已隔离 staging。";
constexpr char quarantinedDuringRestorationMessage[] = "无法确认外部命令已经终止；为避免并发恢复，已隔离 staging。";
constexpr char helperRemovalRefusedMessage[] = "只有管理员可以移除 Helper。";

// What a running operation gets besides its request. The progress reporter is set only for
// operations declared to report progress, the cancellation check only for those declared
// cancellable.
struct OperationContext {
    // Borrowed, not copied: the envelope must outlive the context. `handle` builds the context on
    // its stack and uses it only within the call.
    const HelperRequestEnvelope& request;
    OperationKey operation;
    ProgressReporter progress;
    CancellationCheck isCancelled;
};

// How the daemon runs one declared operation: `run` calls the engine that does the work and
// gives the response (or what the response is made of). The defaults: a cancellable
// operation is registered before its request is read, and a staging quarantine is not
// expected from it.
template <HelperOperation operation>
struct Work;

// A response its work gives already encoded.
struct EncodedResponse {
    Bytes bytes;
};

struct WorkDefaults {
    // False: the payload is read inside the registration, so the operation is already registered
    // while its request waits for the decoding budget. True: the payload is read first, and a
    // request that cannot be decoded never enters the registry.
    static constexpr bool registersOnceRead = false;
    // Null leaves a staging quarantine as it is: `registered` does not mark it in the registry,
    // and `failureOf` reports it as an internal failure.
    static constexpr const char* quarantineMessage = nullptr;
};

// clang-format off
template <> struct Work<HelperOperation::status> : WorkDefaults {
    static auto run(const Collaborators& with, const StatusRequest&, const OperationContext& c) {
        // Used when status comes through `handle`; `respond` answers it by another path. The reply
        // is already encoded for the request's protocol version, and wrapping it in
        // `EncodedResponse` keeps `encodeResult` from encoding it a second time.
        auto reply = with.statusReplies->reply(c.request.protocolVersion, with.verifyComponentInstallation);
        if (!reply) return OperationResult<EncodedResponse>(unexpected(OperationError(std::move(reply).error())));
        return OperationResult<EncodedResponse>(EncodedResponse{std::move(reply).value()});
    }
};
template <> struct Work<HelperOperation::preflightClone> : WorkDefaults {
    static auto run(const Collaborators& with, const PreflightCloneRequest& r, const OperationContext&) {
        return with.engine->preflightClone(r.sourcePath, r.expectedBundleIdentifier);
    }
};
template <> struct Work<HelperOperation::createClone> : WorkDefaults {
    static constexpr const char* quarantineMessage = quarantinedDuringDeletionRiskMessage;
    static auto run(const Collaborators& with, const CreateCloneRequest& r, const OperationContext& c) {
        // The empty argument is the restoration operation ID: a creation asked for by this request
        // is not part of a restoration.
        return with.engine->createClone(r, c.operation.operationID, std::nullopt, c.progress, c.isCancelled);
    }
};
template <> struct Work<HelperOperation::restoreClone> : WorkDefaults {
    static constexpr const char* quarantineMessage = quarantinedDuringRestorationMessage;
    static auto run(const Collaborators& with, const RestoreCloneRequest& r, const OperationContext& c) {
        return with.engine->restoreClone(r, c.operation.operationID, c.progress, c.isCancelled);
    }
};
template <> struct Work<HelperOperation::editClone> : WorkDefaults {
    static auto run(const Collaborators& with, const EditCloneRequest& r, const OperationContext& c) {
        return with.engine->editClone(r, c.operation.operationID, c.progress, c.isCancelled);
    }
};
template <> struct Work<HelperOperation::upgradeCloneContent> : WorkDefaults {
    static constexpr const char* quarantineMessage = quarantinedDuringDeletionRiskMessage;
    static auto run(const Collaborators& with, const UpgradeCloneContentRequest& r, const OperationContext& c) {
        return with.engine->upgradeCloneContent(r, c.operation.operationID, c.progress, c.isCancelled);
    }
};
template <> struct Work<HelperOperation::upgradeCloneLaunchProtection> : WorkDefaults {
    static auto run(const Collaborators& with, const UpgradeCloneLaunchProtectionRequest& r, const OperationContext& c) {
        return with.engine->upgradeCloneLaunchProtection(r, c.operation.operationID);
    }
};
template <> struct Work<HelperOperation::launchClone> : WorkDefaults {
    static auto run(const Collaborators& with, const LaunchCloneRequest& r, const OperationContext&) {
        return with.engine->launchClone(r);
    }
};
template <> struct Work<HelperOperation::terminateClone> : WorkDefaults {
    static auto run(const Collaborators& with, const TerminateCloneRequest& r, const OperationContext&) {
        return with.engine->terminateClone(r);
    }
};
template <> struct Work<HelperOperation::inspectCloneDeletion> : WorkDefaults {
    static auto run(const Collaborators& with, const InspectCloneDeletionRequest& r, const OperationContext&) {
        return with.cloneDeletionEngine->inspect(r);
    }
};
template <> struct Work<HelperOperation::executeCloneDeletion> : WorkDefaults {
    static auto run(const Collaborators& with, const ExecuteCloneDeletionRequest& r, const OperationContext&) {
        return with.cloneDeletionEngine->execute(r);
    }
};
template <> struct Work<HelperOperation::deleteClone> : WorkDefaults {
    static OperationResult<DeleteCloneResponse> run(const Collaborators& with, const DeleteCloneRequest& r,
                                                    const OperationContext&) {
        auto removed = with.engine->deleteClone(r);
        if (!removed) return unexpected(std::move(removed).error());
        // The engine's own result type is copied into the wire response here, member by member, so
        // a field added to one needs adding to the other and to this line.
        return DeleteCloneResponse{removed->removedApplication, std::move(removed->removedDataPaths)};
    }
};
template <> struct Work<HelperOperation::inventory> : WorkDefaults {
    // The request is read only to check it: the known clones do not change the answer.
    static OperationResult<InventoryResponse> run(const Collaborators& with, const InventoryRequest&,
                                                  const OperationContext&) {
        // The set covers the operations of the caller's user, not just those of this connection.
        // It must be passed on in full: recovery would otherwise treat the staging folder of an
        // operation that is still running as left over.
        auto listed = with.engine->performInventory(with.cancellationRegistry->activeOperationIDs(with.callerUserID));
        if (!listed) return unexpected(std::move(listed).error());
        return InventoryResponse{std::move(listed->clones), std::move(listed->incompleteOperationIDs)};
    }
};
template <> struct Work<HelperOperation::cancelOperation> : WorkDefaults {
    static OperationResult<CancelOperationResponse> run(const Collaborators& with, const CancelOperationRequest& r,
                                                        const OperationContext& c) {
        // The key to cancel comes from the cancel request's own envelope, so that envelope must
        // carry the ID of the operation to stop, not a fresh one. The message is checked against
        // the envelope before anything is cancelled.
        if (auto consistent = checkCancelRequest(c.request, r); !consistent) return unexpected(consistent.error());
        with.cancellationRegistry->cancel(c.operation);
        return CancelOperationResponse{};
    }
};
template <> struct Work<HelperOperation::uninstallHelper> : WorkDefaults {
    static OperationResult<UninstallHelperResponse> run(const Collaborators& with, const UninstallHelperRequest&,
                                                        const OperationContext&) {
        // Removing the daemon ends it for every user: not for anyone who can run the
        // application, only for an administrator who confirmed it.
        if (!with.confirmAdministrator || !with.confirmAdministrator())
            return unexpected(OperationError(HelperFailure{HelperErrorCode::uninstallFailed, helperRemovalRefusedMessage,
                                                           std::nullopt, std::nullopt}));
        // Reached only after a confirmation: a missing `confirmAdministrator` refuses just as a
        // negative answer does, so a caller set up without one can never remove the daemon.
        auto removed = with.uninstaller.uninstall();
        if (!removed) return unexpected(OperationError(std::move(removed).error()));
        return UninstallHelperResponse{removed->removedLaunchDaemon, removed->removedExecutable};
    }
};
template <> struct Work<HelperOperation::inspectApplicationUninstall> : WorkDefaults {
    static constexpr bool registersOnceRead = true;
    static auto run(const Collaborators& with, const InspectApplicationUninstallRequest& r, const OperationContext& c) {
        // Both inspections share one request type; the flag alone tells the engine whether the
        // user picked the application. Here it is false, in the next operation true.
        return with.applicationUninstallEngine->inspect(r, false, c.isCancelled);
    }
};
template <> struct Work<HelperOperation::inspectUserSelectedApplicationUninstall> : WorkDefaults {
    static constexpr bool registersOnceRead = true;
    static auto run(const Collaborators& with, const InspectApplicationUninstallRequest& r, const OperationContext& c) {
        return with.applicationUninstallEngine->inspect(r, true, c.isCancelled);
    }
};
template <> struct Work<HelperOperation::terminateApplicationForUninstall> : WorkDefaults {
    static auto run(const Collaborators& with, const TerminateApplicationUninstallRequest& r, const OperationContext&) {
        return with.applicationUninstallEngine->terminateApplication(r);
    }
};
template <> struct Work<HelperOperation::executeApplicationUninstall> : WorkDefaults {
    static auto run(const Collaborators& with, const ExecuteApplicationUninstallRequest& r, const OperationContext& c) {
        return with.applicationUninstallEngine->execute(r, c.isCancelled);
    }
};
// clang-format on

template <class Message>
struct IsEmptyMessage : std::false_type {};
template <class Tag>
struct IsEmptyMessage<EmptyMessage<Tag>> : std::true_type {};

// Widens a result to `OperationError` so that a caller can return it directly. An error that
// already has this type is moved on whole; any other becomes one alternative of the variant. The
// value is moved through unchanged, and a `void` result stays an empty success.
template <class T, class E>
OperationResult<T> lift(Expected<T, E> result) {
    if (!result) {
        if constexpr (std::is_same_v<E, OperationError>) {
            return unexpected(std::move(result).error());
        } else {
            return unexpected(OperationError(std::move(result).error()));
        }
    }
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(result).value();
    }
}

// The request of an operation: decoded from the payload within the daemon's budget for
// requests being decoded, or, for a message without fields, not read at all.
template <class Message>
OperationResult<Message> requestOf(const Collaborators& with, const HelperRequestEnvelope& request) {
    if constexpr (IsEmptyMessage<Message>::value) {
        return Message{};
    } else {
        // Held until this function returns, so the reservation covers the decoding and ends before
        // the operation's work starts. Without a budget among the collaborators the payload is
        // decoded unreserved.
        std::optional<RequestDecodingBudget::Reservation> reserved;
        if (with.decodingBudget) {
            reserved = with.decodingBudget->reserve(request.payload.size());
            // When the budget grants nothing, the request is answered as too large and its payload
            // is never decoded.
            if (!reserved) return unexpected(OperationError(HelperProtocolError::messageTooLarge()));
        }
        return lift(decodeRequestJSON<Message>(request.payload));
    }
}

template <class Message>
OperationResult<Bytes> encodeResponse(const Message& message) {
    // The encoder fails with a variant of its own, which is not an alternative of
    // `OperationError`. The visit takes out the error it holds and wraps that one, so `failureOf`
    // can still tell the kinds apart.
    auto encoded = encodeLimitedJSON(message);
    if (!encoded) {
        return unexpected(std::visit([](auto&& error) { return OperationError(error); }, std::move(encoded).error()));
    }
    return std::move(encoded).value();
}

// The response of an operation from what its work gave: the response itself, nothing (a
// response without fields), or the one member the response is made of.
template <class Response, class Given>
Response responseFrom(Given&& given) {
    // For example, `inventory` gives a complete `InventoryResponse`, which is passed on, while
    // `executeCloneDeletion` gives a vector of item results, which the braces make the one member
    // of its response.
    if constexpr (std::is_same_v<std::decay_t<Given>, Response>) {
        return std::forward<Given>(given);
    } else {
        return Response{std::forward<Given>(given)};
    }
}

// Picks the encoding from the type the work gave, at compile time: nothing, as from
// `terminateClone`, is encoded as an empty response; an `EncodedResponse` hands over its bytes
// untouched; anything else goes through `responseFrom` first. An error skips the encoding.
template <class Response, class T, class E>
OperationResult<Bytes> encodeResult(Expected<T, E> result) {
    if (!result) return unexpected(OperationError(std::move(result).error()));
    if constexpr (std::is_void_v<T>) {
        return encodeResponse(Response{});
    } else if constexpr (std::is_same_v<T, EncodedResponse>) {
        return std::move(result).value().bytes;
    } else {
        return encodeResponse(responseFrom<Response>(std::move(result).value()));
    }
}

// An exception that escapes an engine is one more unexpected error: it becomes the internal
// failure like any other, and a registered operation is still finished.
template <class Work>
OperationResult<Bytes> guarded(const Work& work) {
    // Catches what derives from `std::exception`, so an engine must throw nothing else. The
    // exception's text becomes the error message, and with it the detail of the internal failure.
    try {
        return work();
    } catch (const std::exception& exception) {
        return unexpected(OperationError(Error{exception.what()}));
    }
}

// Registers the operation for cancellation for the whole of `work`; a staging quarantine
// keeps it registered and is reported as a rollback failure with `quarantineMessage`.
template <class Run>
OperationResult<Bytes> registered(OperationCancellationRegistry& registry, const OperationKey& operation,
                                  const char* quarantineMessage, const Run& work) {
    // Registration comes before the work so that a cancellation can find the operation from its
    // start. `guarded` turns an engine's exception into an error result, so control still gets to
    // `finish` below.
    registry.registerOperation(operation);
    auto result = guarded(work);
    if (!result && quarantineMessage) {
        if (auto* quarantined = std::get_if<StagingQuarantine>(&result.error())) {
            // Must come before `finish`, which runs for a quarantined operation too: the mark made
            // here is what keeps the entry registered beyond it.
            registry.quarantine(operation, quarantined->processIdentifier);
            // A diagnostic without a code is a quarantine that carries none.
            std::optional<FailureDiagnostic> diagnostic;
            if (!quarantined->diagnostic.code.empty()) diagnostic = quarantined->diagnostic;
            // `quarantined` points into `result`, so the new failure is built completely from it
            // before the assignment replaces the old error. A process identifier of 4321 gives the
            // detail "pid=4321".
            result = unexpected(OperationError(HelperFailure{HelperErrorCode::rollbackFailed, quarantineMessage,
                                                             "pid=" + std::to_string(quarantined->processIdentifier),
                                                             std::move(diagnostic)}));
        }
    }
    registry.finish(operation);
    return result;
}

// One operation as its declaration says: its request read (before or after registering),
// the work run with what the operation may use, its response encoded.
template <HelperOperation operation>
OperationResult<Bytes> perform(const Collaborators& with, const HelperRequestEnvelope& request,
                               const OperationContext& given) {
    using Declaration = OperationDeclaration<operation>;
    using Request = typename Declaration::Request;
    using Response = typename Declaration::Response;
    using Performed = Work<operation>;
    // Known at compile time, so each instantiation keeps just one of the three paths below, and
    // `registersOnceRead` matters only for a cancellable operation.
    constexpr OperationTraits traits = Declaration::traits;

    // A trait that is not declared puts an empty function in place of the given one. A `Work` that
    // starts to use progress or cancellation therefore needs the trait in its declaration as well.
    OperationContext context{request, given.operation, traits.reportsProgress ? given.progress : ProgressReporter{},
                             traits.cancellable ? given.isCancelled : CancellationCheck{}};
    auto runOn = [&](const Request& decoded) -> OperationResult<Bytes> {
        return encodeResult<Response>(Performed::run(with, decoded, context));
    };
    // Reading and working joined into one step, so that the whole can run either inside a
    // registration or without one.
    auto readThenRun = [&]() -> OperationResult<Bytes> {
        auto decoded = requestOf<Request>(with, request);
        if (!decoded) return unexpected(std::move(decoded).error());
        return runOn(*decoded);
    };

    if constexpr (!traits.cancellable) {
        return readThenRun();
    } else if constexpr (Performed::registersOnceRead) {
        // Decoded outside the registration: an unreadable request returns here without touching
        // the registry. The work captures `decoded` by reference, which holds because `registered`
        // runs it before returning.
        auto decoded = requestOf<Request>(with, request);
        if (!decoded) return unexpected(std::move(decoded).error());
        return registered(*with.cancellationRegistry, context.operation, Performed::quarantineMessage,
                          [&] { return runOn(*decoded); });
    } else {
        return registered(*with.cancellationRegistry, context.operation, Performed::quarantineMessage, readThenRun);
    }
}

using Performing = OperationResult<Bytes> (*)(const Collaborators&, const HelperRequestEnvelope&,
                                              const OperationContext&);

// Takes the addresses of `perform` for the values 0 up to the count less one; with three
// operations, entries 0, 1 and 2. `Work` has no general definition, so a declared operation
// without its own specialization stops the build instead of failing when called.
template <std::size_t... index>
constexpr std::array<Performing, sizeof...(index)> performers(std::index_sequence<index...>) {
    return {&perform<static_cast<HelperOperation>(index)>...};
}

// One entry per declared operation, in declaration order.
constexpr auto dispatch = performers(std::make_index_sequence<caseCount<HelperOperation>()>());

}  // namespace

// Makes sure `statusReplies` is set, since both ways of answering status use it without asking.
// The decoding budget gets no such default: `requestOf` accepts that it is missing.
HelperRequestHandler::HelperRequestHandler(Collaborators collaborators) : with_(std::move(collaborators)) {
    if (!with_.statusReplies) with_.statusReplies = std::make_shared<const EncodedStatusReplies>(with_.buildNumber);
}

// A failure already in wire form passes unchanged, and a protocol error has its own conversion.
// The other two share the internal failure's code and message, with the technical text kept in the
// detail.
HelperFailure HelperRequestHandler::failureOf(const OperationError& error) {
    struct Mapping {
        HelperFailure operator()(const HelperProtocolError& e) const { return HelperFailure::fromProtocolError(e); }
        HelperFailure operator()(const HelperFailure& e) const { return e; }
        // Sees only the quarantines that `registered` did not rewrite: those of operations without
        // a `quarantineMessage`, or of operations that run unregistered.
        HelperFailure operator()(const StagingQuarantine& e) const {
            return internal("staging quarantined, pid=" + std::to_string(e.processIdentifier));
        }
        HelperFailure operator()(const Error& e) const { return internal(e.message); }
        static HelperFailure internal(std::string detail) {
            return {HelperErrorCode::internalFailure, internalFailureMessage, std::move(detail), std::nullopt};
        }
    };
    return std::visit(Mapping{}, error);
}

// Gives nothing when the request may run. Validity is settled before the version is compared with
// the operation's traits, so a request wrong in both ways gets the validation failure.
std::optional<HelperFailure> HelperRequestHandler::refusalOf(const HelperRequestEnvelope& request) {
    if (auto valid = request.validate(); !valid) return failureOf(valid.error());
    return refusalAtVersion(traitsOf(request.operation), request.protocolVersion);
}

HelperResponseEnvelope HelperRequestHandler::handle(const HelperRequestEnvelope& request,
                                                    const ProgressCallback& progress) const {
    if (auto refusal = refusalOf(request)) return HelperResponseEnvelope::failed(request, std::move(*refusal));

    // The user is part of the key, so the same operation ID sent by another user names a different
    // operation and cannot cancel this one.
    const OperationKey operation{with_.callerUserID, request.operationID};
    OperationContext context{
        request,
        operation,
        [&progress, id = request.operationID](HelperProgressStage stage, double fraction) {
            // A caller without a callback loses the updates silently. The callback is captured by
            // reference, so the reporter must not be kept after `handle` returns; the cancellation
            // check holds its own copies of the registry pointer and the key.
            if (progress) progress(HelperProgressUpdate{id, stage, fraction});
        },
        [registry = with_.cancellationRegistry, operation] { return registry->isCancelled(operation); },
    };
    // The operation's value is used directly as the index, so the table must keep the order of the
    // enumeration. `registered` guards its own work already; this outer guard is for operations
    // that run unregistered and for requests read before registering.
    auto response = guarded([&] { return dispatch[static_cast<std::size_t>(request.operation)](with_, request, context); });
    if (!response) return HelperResponseEnvelope::failed(request, failureOf(response.error()));
    return HelperResponseEnvelope::success(request, std::move(response).value());
}

// Status alone leaves the common path, because the kept replies give the whole success envelope
// encoded. The refusal, the guard and the failure mapping of `handle` are therefore repeated here,
// and a change to one needs the same change in the other.
Bytes HelperRequestHandler::respond(const HelperRequestEnvelope& request, const ProgressCallback& progress) const {
    if (request.operation != HelperOperation::status) return encodedResponse(handle(request, progress));
    if (auto refusal = refusalOf(request))
        return encodedResponse(HelperResponseEnvelope::failed(request, std::move(*refusal)));
    // Guarded because the installation check may run inside: an exception from it becomes an
    // internal failure for this request. The return type is spelled out since the two returns
    // differ in type.
    auto envelope = guarded([&]() -> OperationResult<Bytes> {
        auto encoded = with_.statusReplies->successEnvelope(request.protocolVersion, request.requestID,
                                                            with_.verifyComponentInstallation);
        if (!encoded) return unexpected(OperationError(std::move(encoded).error()));
        return std::move(encoded).value();
    });
    if (!envelope) return encodedResponse(HelperResponseEnvelope::failed(request, failureOf(envelope.error())));
    return std::move(envelope).value();
}

Bytes encodedResponse(const HelperResponseEnvelope& response) {
    if (auto encoded = encodeLimitedJSON(response)) return std::move(encoded).value();
    // A failure that cannot be encoded has nothing simpler to fall back on, so the caller of this
    // function gets empty bytes.
    if (response.failure) return {};
    // A success too large to send is answered as the failure it is, never with nothing.
    const HelperResponseEnvelope failed{response.protocolVersion, response.requestID, std::nullopt,
                                        HelperRequestHandler::failureOf(HelperProtocolError::messageTooLarge())};
    // The replacement carries no payload but keeps the protocol version and request ID, so it can
    // still be matched to its request. Empty bytes remain the result if even this cannot be
    // encoded.
    auto encoded = encodeLimitedJSON(failed);
    return encoded ? std::move(encoded).value() : Bytes{};
}

}  // namespace velmar::helper
