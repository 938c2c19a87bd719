// Round trips (call and reply, one connection) through the socket transport against a
// minimal AF_UNIX echo: a thread that reads what comes and writes it back. Each round times
// a run of round trips of both, in turn first; the figure is the median of the ratios.
//
// Usage: velmar_ipc_bench [rounds]

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/support/AlternatingRounds.h"
#include "bench/support/MinimalEcho.h"
#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"

namespace {

using namespace velmar;

constexpr std::size_t roundTripsPerRun = 2000;

class EchoService final : public ipc::ConnectionServing {
public:
    void serveCall(std::uint64_t, Bytes payload, ipc::Responder responder) override {
        responder.reply(std::move(payload));
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t rounds = argc > 1 ? static_cast<std::size_t>(std::atoi(argv[1])) : 31;
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-bench-XXXXXX").string();
    const std::filesystem::path root = ::mkdtemp(pattern.data());

    auto listener = ipc::Listener::start(SystemPaths(root), "com.ostry.velma.bench",
                                         [](const ipc::PeerCredentials&) { return std::make_shared<EchoService>(); });
    if (!listener) {
        std::fprintf(stderr, "cannot listen: %s\n", listener.error().message.c_str());
        return 2;
    }
    auto client = ipc::Client::connect((*listener)->socketPath());
    bench::MinimalEcho echo(root / "echo.sock");
    if (!client || !echo.ready()) {
        std::fprintf(stderr, "cannot connect\n");
        return 2;
    }

    bench::printMachine();
    bool met = true;
    for (std::size_t size : {std::size_t{16}, std::size_t{64 * 1024}}) {
        const Bytes payload(size, 0x5A);
        Bytes echoed;
        auto summary = bench::compareInRounds(
            rounds,
            [&] {
                return bench::timeRepeated(roundTripsPerRun, [&] {
                    auto reply = (*client)->call(payload);
                    return reply && reply->size() == payload.size();
                });
            },
            [&] { return bench::timeRepeated(roundTripsPerRun, [&] { return echo.roundTrip(payload, echoed); }); });
        if (!summary) {
            std::fprintf(stderr, "a round trip failed\n");
            return 2;
        }
        const std::string measure = "round trip, " + std::to_string(size) + " bytes, 1 connection / minimal echo";
        // Only the small call has a target: a large payload is bound by copying, not by the transport.
        met = bench::printRatio(measure, *summary, size == 16 ? std::optional(1.3) : std::nullopt) && met;
    }
    client->reset();
    listener->reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return met ? 0 : 1;
}
