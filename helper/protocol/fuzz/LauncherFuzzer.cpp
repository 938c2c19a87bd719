// Feeds arbitrary bytes to both launcher-protocol decoders. Whatever decodes must encode
// again and decode back to the same value, and the acceptance rules must not fail on it.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "helper/protocol/LauncherCodec.h"

using namespace velmar::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);

    if (auto request = decodeRedeemCloneLaunchRequest(bytes)) {
        (void)request->isRedeemable();
        if (auto encoded = encodeRedeemCloneLaunchRequest(*request)) {
            auto again = decodeRedeemCloneLaunchRequest(*encoded);
            if (!again || !(*again == *request)) std::abort();
        }
    }

    if (auto response = decodeRedeemCloneLaunchResponse(bytes)) {
        (void)response->acceptedInstruction();
        if (auto encoded = encodeRedeemCloneLaunchResponse(*response)) {
            auto again = decodeRedeemCloneLaunchResponse(*encoded);
            if (!again || !(*again == *response)) std::abort();
        }
    }
    return 0;
}
