// What floods of connections cost the daemon: bounded memory and threads, and the signed
// application is still answered.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <future>

#include "tests/helper/service/DaemonTest.h"
#include "tests/support/Sanitizer.h"

namespace velmar::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t mebibyte = 1024 * 1024;

// Runs the probe in the background as the test account.
std::future<std::vector<std::string>> probeInBackground(const fs::path& probe, const TestUser& user,
                                                        std::vector<std::string> arguments) {
    return std::async(std::launch::async, [probe, user, arguments] {
        auto result = runProbe(probe, user, arguments);
        EXPECT_EQ(result.status, 0) << result.standardError;
        return outputLines(result);
    });
}

// "closed N after MS" from the probe's raw connections.
std::pair<std::size_t, long> closedAfter(const std::vector<std::string>& lines) {
    std::size_t closed = 0;
    long after = -1;
    if (lines.size() == 1) std::sscanf(lines[0].c_str(), "closed %zu after %ld", &closed, &after);
    return {closed, after};
}

class DaemonLimitsTest : public DaemonTest {
protected:
    // The first answered call makes what lives as long as the daemon; measures start after it.
    void measureFromHere() {
        ASSERT_FALSE(responseOn(probeAsUser({"status", "4"}).at(0)).failure);
        residentBefore = daemon->residentBytes();
        threadsBefore = daemon->threadCount();
        daemon->resetPeakResidentBytes();
    }

    // The signed client's status request answered; while the `floods` are still there, not once
    // they have left.
    void expectStatusAnswered(const std::vector<std::future<std::vector<std::string>>*>& floods = {}) {
        auto lines = probeAsUser({"sendall", requestFile("status", request(HelperOperation::status, {})).string()});
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_FALSE(responseOn(lines[0]).failure);
        for (auto* flood : floods)
            EXPECT_EQ(flood->wait_for(std::chrono::seconds(0)), std::future_status::timeout)
                << "answered after the flood had left";
    }

    void expectPeakGrowthBelow(std::size_t limit) {
        if (!residentMemoryBoundsApply()) return;
        const auto peak = daemon->peakResidentBytes();
        EXPECT_LT(peak, residentBefore + limit) << "resident " << residentBefore << " before, peak " << peak;
    }

    // A file the probe makes, as the test account, in a folder of the account's.
    fs::path readyFile(const std::string& name) {
        const auto folder = paths.resolve("/var/ready");
        fs::create_directories(folder);
        EXPECT_EQ(::chown(folder.c_str(), user->uid, user->gid), 0);
        return folder / name;
    }

    std::size_t residentBefore = 0;
    std::size_t threadsBefore = 0;
};

struct StalledConnections {
    const char* name;
    std::string sent;  // as hex, "-" for nothing
};

class LauncherFloodTest : public DaemonLimitsTest, public ::testing::WithParamInterface<StalledConnections> {};

// 200 connections to the launcher service from one user: they cost the daemon next to
// nothing, the application service answers, and every one is closed within the time-outs.
TEST_P(LauncherFloodTest, CostsLittleAndEndsWithinTheTimeOuts) {
    measureFromHere();
    const auto ready = readyFile("stalled");
    auto flood = probeInBackground(
        probe, *user, {paths.socketPath(gatekeeperService).string(), "raw", "200", GetParam().sent, "30", ready.string()});
    ASSERT_TRUE(eventually([&] { return fs::exists(ready); }, 20s));

    EXPECT_LT(daemon->threadCount(), threadsBefore + 40) << "one thread per stalled connection";
    expectStatusAnswered();
    auto [closed, after] = closedAfter(flood.get());
    EXPECT_EQ(closed, 200u);
    EXPECT_LT(after, 15'000) << "milliseconds until the last was closed";
    expectPeakGrowthBelow(16 * mebibyte);
}

INSTANTIATE_TEST_SUITE_P(
    Connections, LauncherFloodTest,
    ::testing::Values(StalledConnections{"AnnouncingSixtyFourMebibytes", "04000000010000000000000001"},
                      StalledConnections{"StallingInsideAFrame", "000003e8010000000000000001"},
                      StalledConnections{"SendingNothing", "-"}),
    [](const auto& info) { return std::string(info.param.name); });

// A signed client that sends requests of a mebibyte and reads no reply, and 2,000 idle
// connections of the same user: the daemon stops reading the first and keeps few of the
// others, and a new client is still answered.
TEST_F(DaemonLimitsTest, AClientThatReadsNoRepliesAndManyIdleConnectionsStayWithinBounds) {
    measureFromHere();
    const auto socket = paths.socketPath(helperService).string();
    const auto deafReady = readyFile("deaf"), idleReady = readyFile("idle");
    auto deaf = probeInBackground(probe, *user, {socket, "deaf", "300", std::to_string(mebibyte), "5", deafReady.string()});
    auto idle = probeInBackground(probe, *user, {socket, "raw", "2000", "-", "5", idleReady.string()});
    ASSERT_TRUE(eventually([&] { return fs::exists(deafReady) && fs::exists(idleReady); }, 60s));

    // At most 64 connections of one user, and 16 calls in flight on each.
    EXPECT_LT(daemon->threadCount(), threadsBefore + 120);
    EXPECT_LT(daemon->openDescriptorCount(), 200u);
    // Once the idle ones have been idle a second, a newcomer of the same user takes the place
    // of one of them.
    std::this_thread::sleep_for(1500ms);
    expectStatusAnswered({&deaf, &idle});
    expectPeakGrowthBelow(64 * mebibyte);
    deaf.get();
    auto [closed, after] = closedAfter(idle.get());
    EXPECT_GE(closed, 2000u - 64u) << "connections the daemon kept";
}

// A valid request of 15 MB whose one list holds millions of empty strings.
Bytes selectionOfEmptyStrings(std::size_t envelopeBytes) {
    std::string payload = R"({"deletionMode":"permanentlyDelete","planID":")" + Uuid::random().text() +
                          R"(","selectedItemIDs":[""")";
    const std::size_t payloadBytes = envelopeBytes / 4 * 3 - 256;
    payload.reserve(payloadBytes + 3);
    while (payload.size() < payloadBytes) payload += R"(,"")";
    payload += "]}";
    return std::move(encodeLimitedJSON(request(HelperOperation::executeApplicationUninstall, bytesOf(payload)))).value();
}

// Eight such requests at once on two connections: each is refused as the request it is, the
// daemon's memory grows by a fraction of what they would have cost read whole, and another
// client is still answered.
TEST_F(DaemonLimitsTest, RequestsOfMillionsOfEmptyStringsAreRefusedWithinBoundedMemory) {
    const auto file = requestFile("empty-strings", selectionOfEmptyStrings(15'000'000));
    measureFromHere();
    std::vector<std::string> arguments{paths.socketPath(helperService).string(), "sendall"};
    for (int i = 0; i < 4; ++i) arguments.push_back(file.string());
    std::vector<std::future<std::vector<std::string>>> clients;
    for (int i = 0; i < 2; ++i)
        clients.push_back(std::async(std::launch::async, [&] { return outputLines(runProbe(probe, *user, arguments)); }));

    for (auto& client : clients) {
        auto lines = client.get();
        ASSERT_EQ(lines.size(), 5u);
        lines.pop_back();  // the time until the last reply
        for (const auto& line : lines) {
            auto response = responseOn(line);
            ASSERT_TRUE(response.failure);
            EXPECT_EQ(response.failure->code, HelperErrorCode::invalidRequest);
        }
    }
    expectStatusAnswered();
    std::printf("resident %zu MiB before, peak %zu MiB\n", residentBefore / mebibyte,
                daemon->peakResidentBytes() / mebibyte);
    expectPeakGrowthBelow(384 * mebibyte);
}

}  // namespace
}  // namespace velmar::testing
