#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "platform/image/ImageCodec.h"
#include "platform/image/PixelExchange.h"
#include "platform/values/Expected.h"

namespace velmar::image {

// What one decoding child may spend. An icon of 256 pixels renders in a tenth of a second and
// under 30 MB; the largest picture the bounds allow decodes in a few hundred megabytes. The
// time on the clock leaves room for a busy machine.
struct DecoderLimits {
    std::uint64_t addressSpaceBytes = std::uint64_t{512} * 1024 * 1024;
    std::chrono::seconds processorTime{2};
    std::chrono::milliseconds wallTime{10'000};
};

// Decodes and renders images from outside (an entry's icon, a clone's icon) in a child process,
// never in the calling one: our decoding program (platform/tools/imagedecode), started afresh
// for each image with nothing but the request on its input, runs as nobody without groups when
// the caller is root, with no new privileges, no descriptor of the caller's, an empty
// environment and limits on its address space, processor time and wall time. Only a pixel frame
// comes back, read no further than the request allows and checked before it is taken. A child
// that fails, overruns or dies gives an error (one that ran past its time on the clock, which a
// busy machine may cause, with ETIMEDOUT as its system code), and the caller goes on. At most two
// children run at once in a process.
class ConfinedDecoder {
public:
    explicit ConfinedDecoder(std::filesystem::path program, DecoderLimits limits = {});

    Expected<RgbaImage> decode(const DecodeRequest& request) const;

    const std::filesystem::path& program() const { return program_; }

private:
    std::filesystem::path program_;
    DecoderLimits limits_;
};

}  // namespace velmar::image
