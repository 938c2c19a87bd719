// One user keeps the daemon's decoding busy, as a local user could: 128 clone requests in
// flight on eight connections, each with an icon that takes a while to decode. The applications
// sync and another user's request still come within their bounds, and once the flooding user
// has gone the daemon decodes nothing more of its pictures.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "helper/protocol/CloneMessages.h"
#include "helper/protocol/Envelopes.h"
#include "helper/protocol/LimitedJson.h"
#include "platform/image/DecodingUsers.h"
#include "tests/helper/applicationsync/SyncTestSupport.h"
#include "tests/helper/cloneengine/CloneEngineFixtures.h"
#include "tests/helper/cloneengine/SourceRefusals.h"
#include "tests/helper/service/DaemonFixture.h"
#include "tests/platform/image/TestImages.h"
#include "tests/support/Sanitizer.h"

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using protocol::HelperErrorCode;
using protocol::HelperOperation;
using protocol::HelperResponseEnvelope;
using velmar::testing::TestUser;
using namespace testing;

constexpr char helperService[] = "com.ostry.velma.helper";
constexpr int floodingConnections = 8;
constexpr int callsPerConnection = 16;  // the calls in flight a connection may have

class DecodingTurnsOverSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        flooding = caller();
        ASSERT_TRUE(flooding) << ::velmar::testing::missingTestUser;
        other = velmar::testing::secondTestUser();
        ASSERT_TRUE(other);
        probe = velmar::testing::installDaemonAndKitClient(paths, VELMAR_PROBE_EXECUTABLE);
        velmar::testing::givePrivateHomeToDaemon(paths, *flooding);
        requests = paths.resolve("/var/requests");
        fsys::create_directories(requests);
        source = makeBundle(paths.resolve("/Applications/Fixtures/Source/Sample.app"));
    }

    // A creation request with the icon, in a file the probe can read. The flooding user's all
    // name one clone: one of them is created, the others end as conflicts once their icon is
    // decoded.
    std::string creationFile(const Bytes& icon, const Uuid& cloneID) {
        protocol::CreateCloneRequest request{cloneID,          protocol::shortIDFor(cloneID), source.string(),
                                             sampleIdentifier, "工作分身",                    icon};
        protocol::HelperRequestEnvelope envelope{4, Uuid::random(), Uuid::random(), HelperOperation::createClone,
                                                 *protocol::encodeLimitedJSON(request)};
        auto file = requests / (Uuid::random().text() + ".json");
        velmar::testing::writeTextFile(file, textOf(*protocol::encodeLimitedJSON(envelope)), 0644);
        return file.string();
    }

    // The flooding user's connections, each with its calls in flight; `leaveAfter`: the probes
    // leave then without waiting for the replies.
    std::vector<std::future<velmar::testing::CommandResult>> flood(std::optional<std::chrono::milliseconds> leaveAfter) {
        // 16 MiB of pixels from a small file: a tenth of a second or more of decoding each.
        const Bytes icon = velmar::testing::writePng(velmar::testing::makeImage(2048, 2048, [](int x, int y) {
            return 0x204080ffu ^ std::uint32_t((x * 7 + y * 13) & 0xff) << 8;
        }));
        const Uuid cloneID = Uuid::random();
        std::vector<std::future<velmar::testing::CommandResult>> connections;
        for (int c = 0; c < floodingConnections; ++c) {
            std::vector<std::string> arguments{paths.socketPath(helperService).string()};
            if (leaveAfter) {
                arguments.push_back("leave");
                arguments.push_back(std::to_string(leaveAfter->count()));
            } else {
                arguments.push_back("sendall");
            }
            for (int i = 0; i < callsPerConnection; ++i) arguments.push_back(creationFile(icon, cloneID));
            connections.push_back(std::async(std::launch::async, [this, arguments] {
                return velmar::testing::runProbe(probe, flooding, arguments);
            }));
        }
        return connections;
    }

    // When each decoding child the daemon has now started, in seconds since the machine did.
    std::vector<double> decodingChildStarts() const {
        const auto range = image::decodingIdRangeOf(velmar::testing::readTextFile("/etc/subuid"),
                                                    velmar::testing::readTextFile("/etc/subgid"), std::nullopt);
        if (!range) return {-1};
        std::vector<double> starts;
        for (const auto& entry : fsys::directory_iterator("/proc")) {
            std::ifstream status(entry.path() / "status");
            std::string line, parent;
            std::uint64_t user = 0;
            while (std::getline(status, line)) {
                if (line.starts_with("PPid:")) parent = line.substr(5);
                if (line.starts_with("Uid:")) user = std::stoull(line.substr(4));
            }
            if (parent.empty() || std::stoi(parent) != daemon->pid() || user < range->firstUser ||
                user >= std::uint64_t{range->firstUser} + range->count)
                continue;
            // The 22nd field of stat, after the command's closing parenthesis.
            const auto stat = velmar::testing::readTextFile(entry.path() / "stat");
            std::istringstream fields(stat.substr(stat.rfind(')') + 2));
            std::string field;
            for (int i = 3; i <= 22 && fields >> field; ++i) {
            }
            starts.push_back(double(std::stoull(field)) / double(::sysconf(_SC_CLK_TCK)));
        }
        return starts;
    }
    int decodingChildren() const { return int(decodingChildStarts().size()); }

    static double secondsSinceBoot() {
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    }

    velmar::testing::TemporaryRoot root;
    SystemPaths paths = root.systemPaths();
    std::optional<TestUser> flooding, other;
    fsys::path probe, requests, source;
    std::unique_ptr<velmar::testing::RunningDaemon> daemon;
};

TEST_F(DecodingTurnsOverSocketTest, TheSyncAndAnotherUsersRequestComeWithinTheirBounds) {
    const auto icons = paths.resolve("/usr/share/icons/hicolor");
    velmar::testing::writeTextFile(icons / "index.theme", "[Icon Theme]\nDirectories=256x256/apps\n[256x256/apps]\nSize=256\n");
    velmar::testing::writeTextFile(
        icons / "256x256/apps/notes.png",
        textOf(velmar::testing::writePng(velmar::testing::gradientImage(256, 256))));
    // Its icon cannot be decoded: the request fails once its turn has come, touching nothing.
    const auto otherRequest = creationFile(bytesOf("\x89PNG\r\n\x1a\nnot really"), Uuid::random());
    daemon = std::make_unique<velmar::testing::RunningDaemon>(paths);
    ASSERT_TRUE(velmar::testing::eventually([&] { return daemon->isListening(); }));

    auto connections = flood(std::nullopt);
    ASSERT_TRUE(velmar::testing::eventually([&] { return decodingChildren() > 0; }, 60s));
    const int factor = velmar::testing::sanitizerTimeFactor;

    // The sync decodes in a place of its own: a new entry's bundle comes with its icon as if
    // nothing else were decoded (half a second to settle, the sync itself).
    const auto entryWritten = Clock::now();
    velmar::testing::writeTextFile(paths.resolve("/usr/share/applications/notes.desktop"),
                                   velmar::testing::desktopEntry("Type=Application\nName=Notes\nExec=/bin/true\nIcon=notes\n"));
    const auto icon = paths.resolve("/Applications/Notes.app/Contents/Resources/AppIcon.png");
    EXPECT_TRUE(velmar::testing::eventually([&] { return fsys::exists(icon); }, 60s));
    const auto synced = Clock::now() - entryWritten;
    EXPECT_LT(synced, 5s * factor) << "until the sync's bundle had its icon";

    // The other user's picture waits for at most one of the flooding user's (a fraction of a
    // second each here, ten seconds at most on the clock), not for the others.
    auto result = velmar::testing::runProbe(probe, other, {paths.socketPath(helperService).string(), "sendall", otherRequest});
    ASSERT_EQ(result.status, 0) << result.standardError;
    auto lines = velmar::testing::outputLines(result);
    ASSERT_EQ(lines.size(), 2u);
    auto reply = protocol::decodeLimitedJSON<HelperResponseEnvelope>(bytesOf(lines[0]));
    ASSERT_TRUE(reply && reply->failure);
    EXPECT_EQ(reply->failure->code, HelperErrorCode::invalidRequest);
    EXPECT_EQ(reply->failure->message, "分身图标数据无效或过大。");
    const long answeredAfter = std::stol(lines[1].substr(8));
    EXPECT_LT(answeredAfter, 3000 * factor) << "milliseconds until the other user was answered";
    // The flooding user was still waiting for its pictures all along.
    EXPECT_TRUE(std::ranges::any_of(connections, [](auto& connection) { return connection.wait_for(0s) != std::future_status::ready; }));
    std::printf("sync with its icon after %lld ms, the other user answered after %ld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(synced).count()),
                answeredAfter);

    // Every one of the flooding calls is answered in the end.
    const auto flooded = Clock::now();
    for (auto& connection : connections) {
        auto result = connection.get();
        EXPECT_EQ(result.status, 0) << result.standardError;
        EXPECT_EQ(velmar::testing::outputLines(result).size(), std::size_t(callsPerConnection) + 1);
    }
    std::printf("the flooding calls were all answered %lld ms later\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - flooded).count()));
}

TEST_F(DecodingTurnsOverSocketTest, PicturesOfAUserThatHasGoneAreNotDecoded) {
    daemon = std::make_unique<velmar::testing::RunningDaemon>(paths);
    ASSERT_TRUE(velmar::testing::eventually([&] { return daemon->isListening(); }));
    auto connections = flood(2s);
    EXPECT_TRUE(velmar::testing::eventually([&] { return decodingChildren() > 0; }, 60s)) << "nothing was decoded";
    for (auto& connection : connections) EXPECT_EQ(connection.get().status, 0);
    const auto left = Clock::now();
    // The daemon sees a caller gone within a tenth of a second: a picture given its place before
    // then may still start its child. None may start once it has been seen.
    const double seenGone = secondsSinceBoot() + 1.0 * velmar::testing::sanitizerTimeFactor;
    double latestStart = 0;
    auto look = [&] {
        const auto starts = decodingChildStarts();
        for (double start : starts) latestStart = std::max(latestStart, start);
        return starts.empty();
    };
    // The one picture of the user's in a place ends on its own, within its 10 s and as long again
    // for its child's start on a loaded machine; nothing of the rest starts.
    ASSERT_TRUE(velmar::testing::eventually(look, 20s * velmar::testing::sanitizerTimeFactor));
    const auto quiet = Clock::now() - left;
    for (auto until = Clock::now() + 3s; Clock::now() < until; std::this_thread::sleep_for(50ms)) look();
    EXPECT_LE(latestStart, seenGone) << "a decoding child started after the caller had gone";
    std::printf("no decoding %lld ms after the caller left\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(quiet).count()));
}

}  // namespace
}  // namespace velmar::helper
