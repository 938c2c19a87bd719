// imagedecode: decodes images from outside for the daemon, never as root.
//
//   imagedecode < REQUESTS > ANSWERS
//
// Started by the daemon's confined decoder (platform/image/ConfinedDecoder.h) as a user of its
// own, with its limits already set, and kept for the pictures that follow: says it is ready,
// then reads one decoding request after another on standard input and answers each on standard
// output with the pixel frame, or with nothing when the picture cannot be decoded (why goes to
// standard error), until its input ends (PixelExchange.h has the messages).

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/image/PixelExchange.h"
#include "platform/image/decoders/DecodeRequestAnswer.h"
#include "platform/tools/common/ToolSupport.h"

namespace {

constexpr char toolName[] = "imagedecode";
// The request's header, then at most its largest data.
constexpr std::size_t largestRequest = 16 + velmar::image::maximumRequestDataBytes;

// Reads exactly `size` bytes; false at the end of the input or on an error, with `ended`
// telling an end before the first byte.
bool readExactly(std::uint8_t* into, std::size_t size, bool& ended) {
    ended = false;
    for (std::size_t used = 0; used < size;) {
        const ssize_t got = ::read(STDIN_FILENO, into + used, size - used);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = got == 0 && used == 0;
            return false;
        }
        used += static_cast<std::size_t>(got);
    }
    return true;
}

bool writeAll(const velmar::Bytes& bytes) {
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t wrote = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        written += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The next request; none at the end of the input. An input cut short or too large ends the
// program.
std::optional<velmar::Bytes> nextRequest() {
    std::uint8_t header[velmar::image::messageHeaderBytes];
    bool ended = false;
    if (!readExactly(header, sizeof header, ended)) {
        if (ended) return std::nullopt;
        std::exit(velmar::tools::reportFailure(toolName, "the request cannot be read"));
    }
    const std::size_t length = velmar::image::messageLength(header);
    if (length > largestRequest) std::exit(velmar::tools::reportFailure(toolName, "the request is too large"));
    velmar::Bytes request(length);
    if (!readExactly(request.data(), length, ended))
        std::exit(velmar::tools::reportFailure(toolName, "the request cannot be read"));
    return request;
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) velmar::tools::exitWithUsage("imagedecode < REQUESTS > ANSWERS");
    // What it reads comes from outside: root never decodes it.
    if (::geteuid() == 0 || ::getuid() == 0) return velmar::tools::reportFailure(toolName, "refuses to run as root");
    if (!writeAll(velmar::Bytes(velmar::image::childReadyMagic, velmar::image::childReadyMagic + 4))) return 1;
    while (auto request = nextRequest()) {
        {
            auto frame = velmar::image::answerDecodeRequest(*request);
            request.reset();
            if (!frame) velmar::tools::reportFailure(toolName, frame.error().message);
            const velmar::Bytes answer = frame ? std::move(*frame) : velmar::Bytes{};
            if (!writeAll(velmar::image::messageHeader(answer.size())) || !writeAll(answer))
                return velmar::tools::reportFailure(toolName, "the picture cannot be written");
        }
        // The next picture's limit on the address space counts from what is held now: what this
        // one took goes back to the system.
        ::malloc_trim(0);
    }
    return 0;
}
