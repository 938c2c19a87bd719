#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/fs/UniqueFd.h"
#include "platform/image/DecodingUsers.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/PixelExchange.h"
#include "platform/process/NoNewProcesses.h"
#include "platform/process/Pidfd.h"
#include "platform/values/Expected.h"

namespace velmar::image {

// What decoding one picture may spend. An icon of 256 pixels renders in a tenth of a second and
// under 30 MB; the largest picture the bounds allow decodes in a few hundred megabytes. The
// time on the clock leaves room for a busy machine.
struct DecoderLimits {
    std::uint64_t addressSpaceBytes = std::uint64_t{512} * 1024 * 1024;
    std::chrono::seconds processorTime{2};
    std::chrono::milliseconds wallTime{10'000};
};

// One running decoding program (platform/tools/imagedecode), started for the confined decoders
// (ConfinedDecoder.h): when its parent is root, as a decoding user of its own (DecodingUsers.h)
// without groups, its program unreadable to it (installed 0711), so that no one but root can
// trace it or take its descriptors; unable to start a process (NoNewProcesses.h: the image
// libraries' threads it may start); in a session and process group of its own, with no new
// privileges, no descriptor of its parent's but its input, its output and /dev/null, an empty
// environment, no files to write or dump, and killed, with its group, when it ends or its
// parent thread does.
//
// Each picture gets its own limits, kept from here: its time on the clock, and its processor
// time, which is watched while it decodes. Its address space is the child's, which is the
// budget and an eighth more; a child that holds more than that eighth beyond what it held when it
// started is replaced before the next picture, so every picture has at least the room a child of
// its own would have. The kernel's limit on the child's processor time is its life's (a child
// that could not take another picture's budget is replaced). Under AddressSanitizer, which
// needs terabytes of address space, what the child holds in memory is watched instead.
//
// Errors the picture caused (the program could not decode it, its answer was not what the
// request allows, the child crashed or ran past its processor time) carry no system code; those
// of the machine carry one: ETIMEDOUT for a child that ran past its time on the clock, was
// stopped, or was killed from outside, as a busy or troubled machine may cause.
class DecodingChild {
public:
    // Started, and ready once it said so within the time on the clock of a picture.
    static Expected<std::unique_ptr<DecodingChild>> start(const std::filesystem::path& program,
                                                         const DecoderLimits& limits);
    ~DecodingChild();
    DecodingChild(const DecodingChild&) = delete;
    DecodingChild& operator=(const DecodingChild&) = delete;

    // One picture. After an error other than a picture the program could not decode, the
    // child has ended and is spent.
    Expected<RgbaImage> decode(const DecodeRequest& request);

    // Whether another picture may be sent: it has not ended and holds no more than it may.
    bool canTakeAnother() const;

    pid_t pid() const { return pid_; }

private:
    DecodingChild(pid_t pid, process::Pidfd pidfd, fs::UniqueFd input, fs::UniqueFd output,
                  std::optional<DecodingUser> user, const DecoderLimits& limits);

    enum class Exchange { answered, tooLarge, overran, overspent, overgrown, closed };
    Exchange exchange(const Bytes& message, std::size_t largestAnswer, Bytes& answer,
                      std::chrono::steady_clock::time_point deadline);
    // Its address space; under the sanitizer, what it holds in memory.
    std::optional<std::uint64_t> heldMemory() const;
    std::optional<std::chrono::nanoseconds> processorTimeUsed() const;
    // How a child is ended: at once (its answer was refused, or it is no longer needed), after
    // it ran out of its time on the clock, its processor time or (under the sanitizer) its
    // memory, or once it ends on its own (it broke off), waiting until the picture's deadline
    // at most.
    enum class Ending { now, outOfTime, outOfProcessorTime, outOfMemory, onItsOwn };
    // Kills the child and its group, reaps it and tells how it ended.
    Error end(std::chrono::steady_clock::time_point deadline, Ending ending);

    pid_t pid_;
    process::Pidfd pidfd_;
    fs::UniqueFd input_;
    fs::UniqueFd output_;
    DecoderLimits limits_;
    std::uint64_t heldWhenReady_ = 0;
    // The processor time the picture being decoded may use up to, on the child's clock.
    std::chrono::nanoseconds processorDeadline_{};
    bool ended_ = false;
    // Released once the child has been reaped.
    std::optional<DecodingUser> user_;
};

}  // namespace velmar::image
