// One user keeps the daemon's decoding busy, as a local user could: 128 clone requests in
// flight on eight connections, each with an icon that takes a while to decode. The applications
// sync and another user's request still come within their bounds, and once the flooding user
// has gone the daemon decodes nothing more of its pictures.
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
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

namespace velmar::helper {
namespace {

namespace fsys = std::filesystem;
using namespace std::chrono_literals;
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

    // The flooding user's connections, each with its calls in flight, that leave without the rest
    // of their replies once the file `leave` exists; and `staying` calls more on a connection
    // that waits for all its replies.
    std::vector<std::future<velmar::testing::CommandResult>> flood(const fsys::path& leave, int staying = 0) {
        // 16 MiB of pixels from a small file: a tenth of a second or more of decoding each.
        const Bytes icon = velmar::testing::writePng(velmar::testing::makeImage(2048, 2048, [](int x, int y) {
            return 0x204080ffu ^ std::uint32_t((x * 7 + y * 13) & 0xff) << 8;
        }));
        const Uuid cloneID = Uuid::random();
        std::vector<std::future<velmar::testing::CommandResult>> connections;
        for (int c = staying > 0 ? -1 : 0; c < floodingConnections; ++c) {
            std::vector<std::string> arguments{paths.socketPath(helperService).string(), "stamped",
                                               c < 0 ? "-" : leave.string()};
            for (int i = 0; i < (c < 0 ? staying : callsPerConnection); ++i)
                arguments.push_back(creationFile(icon, cloneID));
            connections.push_back(std::async(std::launch::async, [this, arguments] {
                return velmar::testing::runProbe(probe, flooding, arguments);
            }));
        }
        return connections;
    }

    // The decoding children the daemon has now, each by its pid and when it started, in seconds
    // since the machine did.
    std::set<std::pair<int, double>> decodingChildStarts() const {
        const auto range = image::decodingIdRangeOf(velmar::testing::readTextFile("/etc/subuid"),
                                                    velmar::testing::readTextFile("/etc/subgid"), std::nullopt);
        if (!range) return {{-1, -1}};
        std::set<std::pair<int, double>> starts;
        // Each of the daemon's threads lists the children it started.
        std::error_code ignored;
        for (const auto& thread : fsys::directory_iterator("/proc/" + std::to_string(daemon->pid()) + "/task", ignored)) {
            std::istringstream children(velmar::testing::readTextFile(thread.path() / "children"));
            for (int child = 0; children >> child;) {
                const auto process = fsys::path("/proc") / std::to_string(child);
                std::ifstream status(process / "status");
                std::string line;
                std::uint64_t user = 0;
                while (std::getline(status, line))
                    if (line.starts_with("Uid:")) user = std::stoull(line.substr(4));
                if (user < range->firstUser || user >= std::uint64_t{range->firstUser} + range->count) continue;
                // The 22nd field of stat, after the command's closing parenthesis; none when the
                // child has ended meanwhile.
                const auto stat = velmar::testing::readTextFile(process / "stat");
                if (stat.rfind(')') == std::string::npos) continue;
                std::istringstream fields(stat.substr(stat.rfind(')') + 1));
                std::string field;
                int read = 2;
                while (read < 22 && fields >> field) ++read;
                if (read < 22) continue;
                starts.emplace(child, double(std::stoull(field)) / double(::sysconf(_SC_CLK_TCK)));
            }
        }
        return starts;
    }
    int decodingChildren() const { return int(decodingChildStarts().size()); }

    static long long monotonicMilliseconds() {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
    }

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

// Every decoding child the daemon starts while it is watched, by pid and start (seconds since the
// machine started), looked for every few milliseconds: far more often than the flooding user's
// pictures, each a tenth of a second or more, come.
class DecodingChildWatch {
public:
    explicit DecodingChildWatch(std::function<std::set<std::pair<int, double>>()> look)
        : watching_([this, look = std::move(look)] {
              while (!stopped_) {
                  auto children = look();
                  {
                      std::lock_guard hold(lock_);
                      seen_.insert(children.begin(), children.end());
                  }
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~DecodingChildWatch() {
        stopped_ = true;
        watching_.join();
    }

    // The children started after `from` and by `to`.
    long startedBetween(double from, double to) {
        std::lock_guard hold(lock_);
        return long(std::ranges::count_if(seen_, [&](const auto& child) {
            return child.second > from && child.second <= to;
        }));
    }

private:
    std::atomic<bool> stopped_ = false;
    std::mutex lock_;
    std::set<std::pair<int, double>> seen_;
    std::thread watching_;
};

// Makes the file when it goes: however a test ends, the connections waiting for it leave, and
// their futures end.
struct FileMadeAtEnd {
    fsys::path file;
    ~FileMadeAtEnd() { velmar::testing::writeTextFile(file, ""); }
};

// What the probe's "stamped" printed: when it began sending, and each reply with when it came.
struct Stamps {
    long long sent = -1;
    std::vector<std::pair<long long, std::string>> replies;

    explicit Stamps(const velmar::testing::CommandResult& result) {
        for (const auto& line : velmar::testing::outputLines(result)) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            if (line.starts_with("sent ")) sent = std::stoll(line.substr(5));
            else replies.emplace_back(std::stoll(line.substr(0, space)), line.substr(space + 1));
        }
    }
};

// The bounds are counted in the flooding user's pictures, not in time: the sync and the other
// user each wait for a picture or so of the flooding user's, not for all that user has sent.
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
    DecodingChildWatch children([this] { return decodingChildStarts(); });
    // The probe's times are the monotonic clock's, the children's the clock since the machine
    // started: one offset between them.
    const double bootAfterMonotonic = secondsSinceBoot() - double(monotonicMilliseconds()) / 1000;
    const auto sinceBoot = [&](long long monotonic) { return double(monotonic) / 1000 + bootAfterMonotonic; };

    // A few calls stay for their replies; the others leave once the bounds are counted.
    const auto counted = requests / "counted";
    constexpr int staying = 2;
    auto connections = flood(counted, staying);
    const FileMadeAtEnd leaving{counted};
    ASSERT_TRUE(velmar::testing::eventually([&] { return decodingChildren() > 0; }, 60s));
    constexpr long flooded = floodingConnections * callsPerConnection + staying;

    // The sync decodes in a place of its own: a new entry's bundle comes with its icon while the
    // flooding user's pictures are decoded one after another beside it, most of them still
    // waiting.
    const double entryWritten = secondsSinceBoot();
    velmar::testing::writeTextFile(paths.resolve("/usr/share/applications/notes.desktop"),
                                   velmar::testing::desktopEntry("Type=Application\nName=Notes\nExec=/bin/true\nIcon=notes\n"));
    const auto icon = paths.resolve("/Applications/Notes.app/Contents/Resources/AppIcon.png");
    EXPECT_TRUE(velmar::testing::eventually([&] { return fsys::exists(icon); }, 60s));
    const double synced = secondsSinceBoot();

    // The other user's picture waits for at most one of the flooding user's, not for the others.
    auto result = velmar::testing::runProbe(probe, other,
                                            {paths.socketPath(helperService).string(), "stamped", "-", otherRequest});
    ASSERT_EQ(result.status, 0) << result.standardError;
    const Stamps otherStamps(result);
    ASSERT_EQ(otherStamps.replies.size(), 1u) << result.standardOutput;
    auto reply = protocol::decodeLimitedJSON<HelperResponseEnvelope>(bytesOf(otherStamps.replies[0].second));
    ASSERT_TRUE(reply && reply->failure);
    EXPECT_EQ(reply->failure->code, HelperErrorCode::invalidRequest);
    EXPECT_EQ(reply->failure->message, "分身图标数据无效或过大。");
    const double otherSent = sinceBoot(otherStamps.sent), otherAnswered = sinceBoot(otherStamps.replies[0].first);
    const long beforeTheSync = children.startedBetween(0, entryWritten);
    const long whileSyncing = children.startedBetween(entryWritten, synced);
    const long beforeTheOther = children.startedBetween(0, otherSent);
    const long whileTheOtherWaited = children.startedBetween(otherSent, otherAnswered);
    velmar::testing::writeTextFile(counted, "");

    // The calls that stayed are every one answered in the end.
    for (std::size_t c = 0; c < connections.size(); ++c) {
        auto result = connections[c].get();
        EXPECT_EQ(result.status, 0) << result.standardError;
        if (c != 0) continue;
        const Stamps stamps(result);
        EXPECT_EQ(stamps.replies.size(), std::size_t(staying)) << result.standardOutput;
        EXPECT_TRUE(std::ranges::none_of(stamps.replies, [](const auto& reply) { return reply.second == "closed"; }));
    }
    std::printf("decoding children started: %ld before the sync, %ld while it made its bundle; %ld before the other "
                "user came, %ld while it waited (its own among them)\n",
                beforeTheSync, whileSyncing, beforeTheOther, whileTheOtherWaited);
    EXPECT_LT(whileSyncing, flooded / 2) << "the sync waited for the flooding user's pictures";
    EXPECT_LE(whileTheOtherWaited, 3) << "the other user waited for the flooding user's pictures";
    // The flooding user still had many pictures waiting when the other user came.
    EXPECT_LE(beforeTheOther, flooded - callsPerConnection);
}

// Once the flooding user has gone, the daemon decodes none of its waiting pictures: the one in
// its place ends, and one or two more may be given the place before the daemon has seen each of
// the eight connections closed (of the hundred and more waiting).
TEST_F(DecodingTurnsOverSocketTest, PicturesOfAUserThatHasGoneAreNotDecoded) {
    daemon = std::make_unique<velmar::testing::RunningDaemon>(paths);
    ASSERT_TRUE(velmar::testing::eventually([&] { return daemon->isListening(); }));
    DecodingChildWatch children([this] { return decodingChildStarts(); });
    const auto gone = requests / "gone";
    auto connections = flood(gone);
    EXPECT_TRUE(velmar::testing::eventually([&] { return decodingChildren() > 0; }, 60s)) << "nothing was decoded";
    velmar::testing::writeTextFile(gone, "");
    for (auto& connection : connections) EXPECT_EQ(connection.get().status, 0);
    const double left = secondsSinceBoot();
    // The picture in its place ends on its own, within its 10 s on the clock at most; nothing of
    // the rest starts, however long one looks.
    ASSERT_TRUE(velmar::testing::eventually([&] { return decodingChildren() == 0; }, 120s));
    std::this_thread::sleep_for(3s);
    const long startedAfter = children.startedBetween(left, secondsSinceBoot());
    EXPECT_LE(startedAfter, 2) << "decoding children started after the callers had gone";
    std::printf("%ld decoding children started after the callers had gone\n", startedAfter);
}

}  // namespace
}  // namespace velmar::helper
