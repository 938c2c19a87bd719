// Feeds arbitrary bytes to the decoding child's entry point, as the child reads its input.
// Whatever it answers must be a frame the daemon's side takes for that request: within its
// size, exactly the pixels its sides call for.
#include <cstdint>
#include <cstdlib>

#include "platform/image/PixelExchange.h"
#include "platform/image/decoders/DecodeRequestAnswer.h"

using namespace velmar::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const velmar::Bytes input(data, data + size);
    auto frame = answerDecodeRequest(input);
    if (!frame) return 0;
    auto request = parseDecodeRequest(input);
    if (!request) std::abort();  // answered what it could not read
    if (frame->size() > largestFrameFor(*request)) std::abort();
    auto picture = parsePixelFrame(*frame, *request);
    if (!picture) std::abort();
    return 0;
}
