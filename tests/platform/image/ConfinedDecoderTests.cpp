// Images from outside are decoded by a child that runs as a user of its own under limits, one
// picture after another: the caller gets a picture or an error, whatever the data makes the
// libraries below do, and goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/image/ConfinedDecoder.h"
#include "platform/image/DecodingUsers.h"
#include "platform/image/PixelExchange.h"
#include "tests/platform/image/CostlyDocuments.h"
#include "tests/platform/image/TestImages.h"
#include "tests/support/CodeSigningSupport.h"
#include "tests/support/Sanitizer.h"
#include "tests/support/TestSupport.h"

namespace velmar::image {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::filesystem::path decodingProgram() { return velmar::testing::buildToolsFolder() / "imagedecode"; }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

template <class Condition>
bool eventuallyTrue(Condition condition) {
    for (auto deadline = Clock::now() + 5s; Clock::now() < deadline; std::this_thread::sleep_for(10ms))
        if (condition()) return true;
    return false;
}

TEST(ConfinedDecoding, GivesThePicturesOfRastersAndDocuments) {
    ConfinedDecoder decoder(decodingProgram());
    const auto source = velmar::testing::gradientImage(40, 16);
    struct Case {
        const char* name;
        DecodeRequest request;
        int width;
        int height;
    } cases[] = {
        {"a raster within its size, as it is", {ImageSource::raster, 64, velmar::testing::writePng(source)}, 40, 16},
        {"a larger raster, fitted", {ImageSource::raster, 20, velmar::testing::writePng(source)}, 20, 8},
        {"a document, into its square",
         {ImageSource::svg, 32, bytesOf(velmar::testing::svgDocument("<rect width=\"16\" height=\"16\" fill=\"rgb(200,40,90)\"/>"))},
         32,
         32},
        // The renderer starts threads for these (the fonts' setup, the effects' workers).
        {"a document with text",
         {ImageSource::svg, 32, bytesOf(velmar::testing::svgDocument("<rect width=\"16\" height=\"16\"/><text y=\"12\">X</text>"))},
         32,
         32},
        {"a document with a filter effect",
         {ImageSource::svg, 32,
          bytesOf(velmar::testing::svgDocument("<filter id=\"f\"><feGaussianBlur stdDeviation=\"1\"/></filter>"
                                               "<rect width=\"16\" height=\"16\" filter=\"url(#f)\"/>"))},
         32,
         32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = decoder.decode(c.request);
        ASSERT_TRUE(picture) << picture.error().message;
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        ASSERT_EQ(picture->pixels.size(), std::size_t(c.width) * c.height * 4);
        EXPECT_TRUE(velmar::testing::showsAnything(*picture));
    }
    auto same = decoder.decode({ImageSource::raster, 64, velmar::testing::writePng(source)});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->pixels, source.pixels);
}

// What made the renderer abort, take gigabytes or run for minutes inside the daemon: each ends
// within the limits in an error or a picture that shows nothing (the renderer leaves out the
// picture it could not allocate), and the next image is decoded as ever.
class CostlyDocumentTest : public ::testing::TestWithParam<velmar::testing::CostlyDocument> {};

TEST_P(CostlyDocumentTest, ShowsNothingAndEndsWithinTheLimits) {
    const DecoderLimits limits;
    ConfinedDecoder decoder(decodingProgram(), limits);
    const auto started = Clock::now();
    auto picture = decoder.decode({ImageSource::svg, 256, bytesOf(GetParam().document)});
    const auto took = Clock::now() - started;
    if (picture) {
        EXPECT_FALSE(velmar::testing::showsAnything(*picture));
    }
    // Within its time on the clock, and as long again for starting and ending the child on a
    // loaded machine.
    EXPECT_LT(took, 2 * limits.wallTime);
    auto next = decoder.decode({ImageSource::svg, 16, bytesOf(velmar::testing::svgDocument("<rect width=\"16\" height=\"16\"/>"))});
    EXPECT_TRUE(next) << next.error().message;
}

INSTANTIATE_TEST_SUITE_P(Documents, CostlyDocumentTest, ::testing::ValuesIn(velmar::testing::costlyDocuments()),
                         [](const auto& info) { return std::string(info.param.name); });

// A stand-in program reports what it finds of its confinement, or answers what must not be taken.
std::string probeSays(ConfinedDecoder& decoder, const std::string& mode) {
    auto picture = decoder.decode({ImageSource::raster, 256, bytesOf(mode)});
    if (!picture) return picture.error().message;
    auto text = std::string(picture->pixels.begin(), picture->pixels.end());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::map<std::string, std::string> factsOf(const std::string& text) {
    std::map<std::string, std::string> facts;
    std::istringstream words(text);
    for (std::string word; words >> word;)
        if (auto equals = word.find('='); equals != std::string::npos)
            facts[word.substr(0, equals)] = word.substr(equals + 1);
    return facts;
}

// The ids the machine reserves for decoding, as the daemon reads them.
DecodingIdRange reservedRange() {
    auto range = decodingIdRangeOf(velmar::testing::readTextFile("/etc/subuid"),
                                   velmar::testing::readTextFile("/etc/subgid"), std::nullopt);
    EXPECT_TRUE(range) << range.error().message << " (scripts/install-deps reserves them)";
    return range ? *range : DecodingIdRange{};
}

TEST(ConfinedDecoding, TheChildRunsAsAUserOfItsOwnWithoutPrivilegesDescriptorsOrEnvironment) {
    if (::geteuid() != 0) GTEST_SKIP() << "the change of identity needs root";
    DecoderLimits limits;
    limits.addressSpaceBytes = std::uint64_t{300} * 1024 * 1024;
    limits.processorTime = 3s;
    ConfinedDecoder first(VELMAR_DECODER_PROBE, limits), second(VELMAR_DECODER_PROBE, limits);
    auto facts = factsOf(probeSays(first, "confinement"));
    const auto range = reservedRange();
    const auto user = std::stoul(facts["uid"].substr(0, facts["uid"].find(',')));
    EXPECT_GE(user, range.firstUser);
    EXPECT_LT(user, std::uint64_t{range.firstUser} + range.count);
    const auto group = std::to_string(range.firstGroup + (user - range.firstUser));
    EXPECT_EQ(facts["uid"], std::to_string(user) + "," + std::to_string(user) + "," + std::to_string(user));
    EXPECT_EQ(facts["gid"], group + "," + group + "," + group);
    EXPECT_EQ(facts["groups"], "0");
    EXPECT_EQ(facts["nnp"], "1");
    if (!velmar::testing::underAddressSanitizer) {
        // The budget and an eighth for what the child holds itself.
        const auto room = std::to_string(limits.addressSpaceBytes + limits.addressSpaceBytes / 8);
        EXPECT_EQ(facts["as"], room + "/" + room);
    }
    // The kernel's bound is the child's life's; each picture's is watched by the parent.
    EXPECT_EQ(facts["cpu"], "192/193");
    EXPECT_EQ(facts["fsize"], "0/0");
    EXPECT_EQ(facts["seccomp"], "2");
    EXPECT_EQ(facts["fds"], "0,1,2");
    EXPECT_EQ(facts["env"], velmar::testing::underAddressSanitizer ? "1" : "0");
    EXPECT_EQ(facts["cwd"], "/");
    EXPECT_EQ(facts["pdeath"], std::to_string(SIGKILL));
    EXPECT_EQ(facts["leader"], "1");
    // Two children alive at once never share a user.
    auto other = factsOf(probeSays(second, "confinement"));
    EXPECT_NE(other["uid"], facts["uid"]);
}

// The decoding program itself, as installed (0711): the kernel keeps a process whose program it
// cannot read from being dumped, so even a process of the child's own user could not trace it.
TEST(ConfinedDecoding, NoOtherProcessCanTraceStopOrTakeFromTheChild) {
    if (::geteuid() != 0) GTEST_SKIP() << "the change of identity needs root";
    auto user = velmar::testing::testUser();
    ASSERT_TRUE(user) << velmar::testing::missingTestUser;
    velmar::testing::TemporaryRoot folder;
    const auto program = folder.path() / "probe";
    std::filesystem::copy_file(VELMAR_DECODER_PROBE, program);
    ASSERT_EQ(::chmod(program.c_str(), 0711), 0);
    ConfinedDecoder decoder(program);
    auto answer = std::async(std::launch::async, [&] { return probeSays(decoder, "pause:2000"); });
    // The child: the one process of ours whose user is a decoding user.
    const auto range = reservedRange();
    pid_t child = 0;
    uid_t childUser = 0;
    ASSERT_TRUE(eventuallyTrue([&] {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream status(entry.path() / "status");
            std::string line, parent, ids;
            while (std::getline(status, line)) {
                if (line.starts_with("PPid:")) parent = line.substr(5);
                if (line.starts_with("Uid:")) ids = line.substr(4);
            }
            if (parent.empty() || std::stol(parent) != ::getpid() || ids.empty()) continue;
            const auto id = std::stoul(ids);
            if (id < range.firstUser || id >= std::uint64_t{range.firstUser} + range.count) continue;
            child = std::stoi(entry.path().filename().string());
            childUser = static_cast<uid_t>(id);
            return true;
        }
        return false;
    }));
    // Not dumpable: the entries of its /proc folder are root's, not its user's.
    struct stat status {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(child) + "/fd").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    // What a process of another user, and one of the child's own user, can do to it: nothing.
    auto attack = [child] {
        int refused = 0;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
        if (pidfd >= 0 && ::syscall(SYS_pidfd_getfd, pidfd, 1, 0) < 0 && errno == EPERM) ++refused;
        if (::ptrace(PTRACE_SEIZE, child, nullptr, nullptr) != 0 && errno == EPERM) ++refused;
        if (::open(("/proc/" + std::to_string(child) + "/mem").c_str(), O_RDONLY) < 0 && errno == EACCES) ++refused;
        return refused;
    };
    EXPECT_EQ(velmar::testing::runAsUser(*user, [&] {
                  return attack() + 10 * (::kill(child, SIGSTOP) != 0 && errno == EPERM);
              }),
              13);
    const pid_t own = ::fork();
    if (own == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(childUser, childUser, childUser) != 0 ||
            ::setresuid(childUser, childUser, childUser) != 0)
            ::_exit(125);
        ::_exit(attack());
    }
    EXPECT_EQ(velmar::testing::waitForExit(own), 3);
    // The picture came from the child alone.
    auto facts = factsOf(answer.get());
    EXPECT_EQ(facts["uid"], std::to_string(childUser) + "," + std::to_string(childUser) + "," + std::to_string(childUser));
    EXPECT_EQ(facts["dumpable"], "0");
}

// The child cannot start a process, only threads (the image libraries start some). Its session
// is killed with it all the same.
TEST(ConfinedDecoding, AChildThatForksLeavesNothingBehind) {
    std::string said;
    uid_t childUser = 0;
    pid_t child = 0;
    {
        ConfinedDecoder decoder(VELMAR_DECODER_PROBE);
        said = probeSays(decoder, "forking");
        auto facts = factsOf(probeSays(decoder, "confinement"));
        childUser = static_cast<uid_t>(std::stoul(facts["uid"]));
        child = static_cast<pid_t>(std::stol(facts["pid"]));
    }
    EXPECT_EQ(said, "fork=" + std::to_string(EPERM) + " thread=0");
    if (::geteuid() != 0) return;
    // Nothing of its session runs as its user once the decoder has ended. Its id is free again
    // by then, and another process's decoder may have it: that one leads a session of its own.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "status");
        bool asChildUser = false;
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("Uid:")) asChildUser = std::stoul(line.substr(4)) == childUser;
        if (!asChildUser) continue;
        std::ifstream statFile(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        if (stat.rfind(')') == std::string::npos) continue;  // ended meanwhile
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string state;
        pid_t parent = 0, group = 0, session = 0;
        fields >> state >> parent >> group >> session;
        EXPECT_NE(session, child) << entry.path();
    }
}

// Pictures follow one another in one child, each under its own limits: processor time and
// address space that would not fit all of them together fit each one.
TEST(ConfinedDecoding, PicturesFollowOneAnotherInOneChildEachUnderItsOwnLimits) {
    DecoderLimits limits;
    limits.processorTime = 1s;
    limits.addressSpaceBytes = std::uint64_t{300} * 1024 * 1024;
    ConfinedDecoder decoder(VELMAR_DECODER_PROBE, limits);
    for (const char* count : {"1", "2", "3"}) EXPECT_EQ(probeSays(decoder, "spin:700"), count);
    for (const char* count : {"4", "5", "6"}) EXPECT_EQ(probeSays(decoder, "memory:200"), count);
    auto tooMuch = decoder.decode({ImageSource::raster, 256, bytesOf("memory:400")});
    EXPECT_FALSE(tooMuch);
    // A picture the program refused leaves the child as it was; one that broke the child is
    // answered by a new one.
    EXPECT_NE(probeSays(decoder, "refusing").find("could not read the image"), std::string::npos);
    const auto afterRefusal = probeSays(decoder, "count");
    EXPECT_NE(probeSays(decoder, "crashing").find("ended by signal"), std::string::npos);
    EXPECT_EQ(probeSays(decoder, "count"), "1") << "after a refusal: " << afterRefusal;
}

TEST(ConfinedDecoding, AnswersBeyondTheRequestAndChildrenThatFailOverrunOrDieGiveErrors) {
    DecoderLimits limits;
    limits.processorTime = 1s;
    limits.wallTime = 2s;
    ConfinedDecoder decoder(VELMAR_DECODER_PROBE, limits);
    // The machine's errors (a child stopped, or killed from outside) are told from the
    // picture's by their system code: the same picture may work later.
    struct Case {
        const char* mode;
        const char* said;
        int systemCode;
    } cases[] = {
        {"larger", "answered with a picture of 257×1 pixels", 0},
        {"short", "does not hold the pixels", 0},
        {"flooding", "more than the picture asked for", 0},
        {"refusing", "could not read the image.", 0},
        {"failing", "could not read the image (status 3)", 0},
        {"crashing", "ended by signal 6", 0},
        {"spinning", "ran past its processor time", 0},
        {"silent", "ran past its time", ETIMEDOUT},
        {"stopping", "ran past its time", ETIMEDOUT},
        {"terminated", "ended from outside (signal 15)", ETIMEDOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto started = Clock::now();
        auto picture = decoder.decode({ImageSource::raster, 256, bytesOf(c.mode)});
        ASSERT_FALSE(picture);
        EXPECT_NE(picture.error().message.find(c.said), std::string::npos) << picture.error().message;
        EXPECT_EQ(picture.error().systemCode, c.systemCode);
        EXPECT_LT(Clock::now() - started, 2 * limits.wallTime);
        EXPECT_EQ(probeSays(decoder, "count").empty(), false);
    }
}

TEST(ConfinedDecoding, TheDecodingProgramRefusesToRunAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs the program as root";
    auto ran = velmar::testing::runCommand({decodingProgram().string()});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.standardError.find("refuses to run as root"), std::string::npos) << ran.standardError;
}

// The reservation is taken only where it is the account's alone, clear of every account's ids.
TEST(DecodingUsers, TheRangeIsTheAccountsAndClearOfEveryOtherId) {
    struct Case {
        const char* name;
        const char* users;
        const char* groups;
        std::optional<DecodingIdRange> range;
    } cases[] = {
        {"by name", "someone:100000:65536\nvelmar-decode:2147352576:256\n", "velmar-decode:2147352576:256\n",
         DecodingIdRange{2147352576, 2147352576, 256}},
        {"by the account's id, groups elsewhere", "999:2000000000:16\n", "velmar-decode:2100000000:16\n",
         DecodingIdRange{2000000000, 2100000000, 16}},
        {"malformed lines skipped", "# note\nvelmar-decode:x:1\nvelmar-decode:70000:8\n", "velmar-decode:70000:8",
         DecodingIdRange{70000, 70000, 8}},
        {"none for the account", "someone:100000:65536\n", "velmar-decode:100000:16\n", std::nullopt},
        {"no groups", "velmar-decode:2147352576:256\n", "", std::nullopt},
        {"among the accounts' ids", "velmar-decode:1000:16\n", "velmar-decode:1000:16\n", std::nullopt},
        {"past 2^31 - 1", "velmar-decode:2147483640:16\n", "velmar-decode:2147483640:16\n", std::nullopt},
        {"empty", "velmar-decode:2147352576:0\n", "velmar-decode:2147352576:0\n", std::nullopt},
        {"another user's subordinate ids", "someone:100000:65536\nvelmar-decode:165000:16\n",
         "velmar-decode:165000:16\n", std::nullopt},
        {"of different lengths", "velmar-decode:70000:8\n", "velmar-decode:70000:16\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto range = decodingIdRangeOf(c.users, c.groups, uid_t{999});
        EXPECT_EQ(bool(range), c.range.has_value()) << (range ? "" : range.error().message);
        if (range && c.range) {
            EXPECT_EQ(*range, *c.range);
        }
    }
}

TEST(PixelExchange, RequestsAndFramesOutsideTheirBoundsAreRefused) {
    auto request = [](ImageSource source, std::uint32_t size, std::size_t data = 1) {
        Bytes bytes = encodeDecodeRequest({source, 1, Bytes(data, 'x')});
        for (int i = 0; i < 4; ++i) bytes[5 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
        return bytes;
    };
    EXPECT_TRUE(parseDecodeRequest(request(ImageSource::raster, maximumImageSide)));
    EXPECT_TRUE(parseDecodeRequest(request(ImageSource::svg, 4096)));
    EXPECT_FALSE(parseDecodeRequest(request(ImageSource::raster, 0)));
    EXPECT_FALSE(parseDecodeRequest(request(ImageSource::raster, maximumImageSide + 1)));
    // A square past the image bounds, though each side is within them.
    EXPECT_FALSE(parseDecodeRequest(request(ImageSource::svg, 8208)));
    EXPECT_FALSE(parseDecodeRequest(request(static_cast<ImageSource>(3), 16)));
    EXPECT_FALSE(parseDecodeRequest(request(ImageSource::raster, 16, maximumRequestDataBytes + 1)));
    EXPECT_FALSE(parseDecodeRequest(bytesOf("VIMX")));

    const DecodeRequest raster{ImageSource::raster, 8, {}}, document{ImageSource::svg, 8, {}};
    auto frame = [](int width, int height) { return encodePixelFrame({width, height, Bytes(std::size_t(width) * height * 4)}); };
    EXPECT_TRUE(parsePixelFrame(frame(8, 3), raster));
    EXPECT_FALSE(parsePixelFrame(frame(9, 3), raster));
    EXPECT_TRUE(parsePixelFrame(frame(8, 8), document));
    EXPECT_FALSE(parsePixelFrame(frame(8, 7), document));
    auto longer = frame(2, 2);
    longer.push_back(0);
    EXPECT_FALSE(parsePixelFrame(longer, raster));
    EXPECT_LE(frame(8, 8).size(), largestFrameFor(raster));
}

}  // namespace
}  // namespace velmar::image
