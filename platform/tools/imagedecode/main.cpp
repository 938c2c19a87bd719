// imagedecode: decodes one image from outside for the daemon, never as root.
//
//   imagedecode < REQUEST > FRAME
//
// Started by the daemon's confined decoder (platform/image/ConfinedDecoder.h) as nobody, with
// its limits already set: reads one decoding request on standard input, writes the pixel frame
// that answers it on standard output and exits 0; or says why on standard error and exits 1.

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/image/PixelExchange.h"
#include "platform/image/decoders/DecodeRequestAnswer.h"
#include "platform/tools/common/ToolSupport.h"

namespace {

constexpr char toolName[] = "imagedecode";
// The request's header, then at most its largest data, and one byte to tell a longer input.
constexpr std::size_t largestInput = 16 + velmar::image::maximumRequestDataBytes;

bool readInput(velmar::Bytes& input) {
    input.resize(largestInput + 1);
    std::size_t used = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, input.data() + used, input.size() - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
        if (used == input.size()) return false;
    }
    input.resize(used);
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

}  // namespace

int main(int argc, char**) {
    if (argc != 1) velmar::tools::exitWithUsage("imagedecode < REQUEST > FRAME");
    // What it reads comes from outside: root never decodes it.
    if (::geteuid() == 0 || ::getuid() == 0) return velmar::tools::reportFailure(toolName, "refuses to run as root");
    velmar::Bytes input;
    if (!readInput(input)) return velmar::tools::reportFailure(toolName, "the request cannot be read or is too large");
    auto frame = velmar::image::answerDecodeRequest(input);
    if (!frame) return velmar::tools::reportFailure(toolName, frame.error().message);
    if (!writeAll(*frame)) return velmar::tools::reportFailure(toolName, "the picture cannot be written");
    return 0;
}
