// Round trips (call and reply) per second through the socket transport, on one connection
// and on eight connections used at once.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/ipc/Client.h"
#include "platform/ipc/Listener.h"

namespace {

using namespace velmar;

class EchoService final : public ipc::ConnectionServing {
public:
    void serveCall(std::uint64_t, Bytes payload, ipc::Responder responder) override {
        responder.reply(std::move(payload));
    }
};

// One listener for the whole run, on a scratch system root.
class BenchService {
public:
    BenchService() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmar-bench-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        auto listener =
            ipc::Listener::start(SystemPaths(root_), "com.ostry.velma.bench",
                                 [](const ipc::PeerCredentials&) { return std::make_shared<EchoService>(); });
        if (listener) listener_ = std::move(*listener);
    }
    ~BenchService() {
        listener_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    std::unique_ptr<ipc::Client> connect() const {
        if (!listener_) return nullptr;
        auto client = ipc::Client::connect(listener_->socketPath());
        return client ? std::move(*client) : nullptr;
    }

private:
    std::filesystem::path root_;
    std::unique_ptr<ipc::Listener> listener_;
};

BenchService& service() {
    static BenchService instance;
    return instance;
}

// Each benchmark thread has a connection of its own.
void roundTrips(benchmark::State& state) {
    auto client = service().connect();
    if (!client) {
        state.SkipWithError("cannot connect to the listener");
        return;
    }
    const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        auto reply = client->call(payload);
        if (!reply) {
            state.SkipWithError(reply.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(reply->data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(roundTrips)->Name("RoundTrip/OneConnection")->Arg(16)->Arg(64 * 1024)->UseRealTime();
BENCHMARK(roundTrips)->Name("RoundTrip/EightConnections")->Arg(16)->Arg(64 * 1024)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("nproc", std::to_string(std::thread::hardware_concurrency()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
