// Feeds arbitrary bytes to the envelope decoders and then to the payload decoders of the
// operation the envelope names, as the daemon and the application do. Whatever decodes
// must encode again and decode back to the same value.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "helper/protocol/CancellationMessages.h"
#include "helper/protocol/CloneDeletionMessages.h"
#include "helper/protocol/CloneManifest.h"
#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "helper/protocol/Progress.h"
#include "helper/protocol/StatusMessages.h"
#include "helper/protocol/UninstallMessages.h"

namespace {

using namespace velmar::protocol;

// Compares values, not bytes, because input that decodes need not be in the form the encoder
// writes: other bytes may stand for the same value. `T` therefore needs an `operator==` that
// covers its content, or a field lost on the way goes unnoticed.
template <class T>
void checkRoundTrip(std::span<const std::uint8_t> bytes) {
    auto decoded = decodeLimitedJSON<T>(bytes);
    // Most arbitrary input ends here: being turned down is a proper outcome for a decoder, so only
    // what it accepts is held to the round trip.
    if (!decoded) return;
    auto encoded = encodeLimitedJSON(*decoded);
    if (!encoded) return;  // the canonical form may be longer than the limit
    auto again = decodeLimitedJSON<T>(*encoded);
    // `!again` comes first, as a result that holds an error must not be dereferenced. The abort
    // ends the process, which the fuzzer records as a crash together with the input; unlike an
    // `assert`, it also works in builds with NDEBUG.
    if (!again || !(*again == *decoded)) std::abort();
}

// The request and response payloads of one operation.
template <class Request, class Response>
void checkPayload(std::span<const std::uint8_t> payload) {
    checkRoundTrip<Request>(payload);
    checkRoundTrip<Response>(payload);
}

// Maps an operation to its message types by hand. Both types are tried on the same bytes,
// whichever direction the payload was meant for. There is no default case, so a compiler that
// checks enum switches can point out an operation added without its types; a value outside the
// cases checks nothing.
void checkPayloadOf(HelperOperation operation, std::span<const std::uint8_t> payload) {
    switch (operation) {
        // Only a response is tried here, and likewise for `uninstallHelper` below.
        case HelperOperation::status: return checkRoundTrip<HelperStatusResponse>(payload);
        case HelperOperation::preflightClone: return checkPayload<PreflightCloneRequest, PreflightCloneResponse>(payload);
        case HelperOperation::createClone: return checkPayload<CreateCloneRequest, CreateCloneResponse>(payload);
        case HelperOperation::restoreClone: return checkPayload<RestoreCloneRequest, RestoreCloneResponse>(payload);
        case HelperOperation::editClone: return checkPayload<EditCloneRequest, EditCloneResponse>(payload);
        case HelperOperation::upgradeCloneContent:
            return checkPayload<UpgradeCloneContentRequest, UpgradeCloneContentResponse>(payload);
        case HelperOperation::upgradeCloneLaunchProtection:
            return checkPayload<UpgradeCloneLaunchProtectionRequest, UpgradeCloneLaunchProtectionResponse>(payload);
        case HelperOperation::launchClone: return checkPayload<LaunchCloneRequest, LaunchCloneResponse>(payload);
        case HelperOperation::terminateClone: return checkPayload<TerminateCloneRequest, TerminateCloneResponse>(payload);
        case HelperOperation::inspectCloneDeletion:
            return checkPayload<InspectCloneDeletionRequest, InspectCloneDeletionResponse>(payload);
        case HelperOperation::executeCloneDeletion:
            return checkPayload<ExecuteCloneDeletionRequest, ExecuteCloneDeletionResponse>(payload);
        case HelperOperation::deleteClone: return checkPayload<DeleteCloneRequest, DeleteCloneResponse>(payload);
        case HelperOperation::inventory: return checkPayload<InventoryRequest, InventoryResponse>(payload);
        case HelperOperation::cancelOperation:
            return checkPayload<CancelOperationRequest, CancelOperationResponse>(payload);
        case HelperOperation::uninstallHelper: return checkRoundTrip<UninstallHelperResponse>(payload);
        // Both inspections use the same request and response types, so one call covers the two.
        case HelperOperation::inspectApplicationUninstall:
        case HelperOperation::inspectUserSelectedApplicationUninstall:
            return checkPayload<InspectApplicationUninstallRequest, InspectApplicationUninstallResponse>(payload);
        case HelperOperation::terminateApplicationForUninstall:
            return checkPayload<TerminateApplicationUninstallRequest, TerminateApplicationUninstallResponse>(payload);
        case HelperOperation::executeApplicationUninstall:
            return checkPayload<ExecuteApplicationUninstallRequest, ExecuteApplicationUninstallResponse>(payload);
    }
}

}  // namespace

// Runs once per input and keeps no state between runs. The same bytes are first read as three
// standalone messages, then as an operation byte with a payload, then as a request envelope. The
// remainder taken of the first byte names a real operation only while the enumerators count up
// from zero without gaps; an input of one byte gives an empty payload.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    checkRoundTrip<HelperResponseEnvelope>(bytes);
    checkRoundTrip<HelperProgressUpdate>(bytes);
    checkRoundTrip<HelperCloneManifest>(bytes);
    // The first byte picks an operation and the rest is read as its payload, so that the
    // message decoders are reached without a valid envelope around them.
    if (!bytes.empty())
        checkPayloadOf(static_cast<HelperOperation>(bytes[0] % caseCount<HelperOperation>()), bytes.subspan(1));

    // Decoded here as well as in the round trip below, since `checkRoundTrip` does not hand back
    // its value and the operation and payload are needed afterwards.
    auto envelope = decodeLimitedJSON<HelperRequestEnvelope>(bytes);
    if (!envelope) return 0;
    checkRoundTrip<HelperRequestEnvelope>(bytes);
    // An envelope that fails validation does not end the run: its error is converted only to
    // exercise that conversion, and the payload is decoded all the same.
    if (auto valid = envelope->validate(); !valid) (void)HelperFailure::fromProtocolError(valid.error());
    checkPayloadOf(envelope->operation, envelope->payload);
    return 0;
}
