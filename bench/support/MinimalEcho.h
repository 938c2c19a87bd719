#pragma once

#include <filesystem>
#include <thread>

#include "platform/fs/UniqueFd.h"
#include "platform/values/Bytes.h"

namespace velmar::bench {

// The least a round trip over a Unix socket can cost, the baseline of the transport's
// figures: the caller writes the bytes, a thread of the peer reads what comes and writes it
// back, the caller reads them.
class MinimalEcho {
public:
    // Listens at the path (which must not exist) and connects to itself.
    explicit MinimalEcho(const std::filesystem::path& socketPath);
    ~MinimalEcho();
    MinimalEcho(const MinimalEcho&) = delete;
    MinimalEcho& operator=(const MinimalEcho&) = delete;

    bool ready() const { return static_cast<bool>(client_) && static_cast<bool>(served_); }
    // `reply` receives the echoed bytes.
    bool roundTrip(const Bytes& payload, Bytes& reply);

private:
    fs::UniqueFd client_;
    fs::UniqueFd served_;
    std::thread server_;
};

}  // namespace velmar::bench
