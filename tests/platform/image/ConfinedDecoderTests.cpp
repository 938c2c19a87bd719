// Images from outside are decoded by a child that runs as nobody under limits: the caller gets
// a picture or an error, whatever the data makes the libraries below do, and goes on.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>

#include "platform/image/ConfinedDecoder.h"
#include "platform/image/PixelExchange.h"
#include "tests/platform/image/CostlyDocuments.h"
#include "tests/platform/image/TestImages.h"
#include "tests/support/CodeSigningSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::image {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::filesystem::path decodingProgram() { return velmar::testing::buildToolsFolder() / "imagedecode"; }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(ConfinedDecoding, GivesThePicturesOfRastersAndDocuments) {
    const ConfinedDecoder decoder(decodingProgram());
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto picture = decoder.decode(c.request);
        ASSERT_TRUE(picture) << picture.error().message;
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        ASSERT_EQ(picture->pixels.size(), std::size_t(c.width) * c.height * 4);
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
    const ConfinedDecoder decoder(decodingProgram(), limits);
    const auto started = Clock::now();
    auto picture = decoder.decode({ImageSource::svg, 256, bytesOf(GetParam().document)});
    const auto took = Clock::now() - started;
    if (picture) {
        EXPECT_FALSE(velmar::testing::showsAnything(*picture));
    }
    EXPECT_LT(took, limits.wallTime + 2s);
    auto next = decoder.decode({ImageSource::svg, 16, bytesOf(velmar::testing::svgDocument("<rect width=\"16\" height=\"16\"/>"))});
    EXPECT_TRUE(next) << next.error().message;
}

INSTANTIATE_TEST_SUITE_P(Documents, CostlyDocumentTest, ::testing::ValuesIn(velmar::testing::costlyDocuments()),
                         [](const auto& info) { return std::string(info.param.name); });

// A stand-in program reports what it finds of its confinement, or answers what must not be taken.
std::string probeSays(const ConfinedDecoder& decoder, const std::string& mode) {
    auto picture = decoder.decode({ImageSource::raster, 256, bytesOf(mode)});
    if (!picture) return picture.error().message;
    return std::string(picture->pixels.begin(), picture->pixels.end());
}

std::map<std::string, std::string> factsOf(const std::string& text) {
    std::map<std::string, std::string> facts;
    std::istringstream words(text);
    for (std::string word; words >> word;)
        if (auto equals = word.find('='); equals != std::string::npos)
            facts[word.substr(0, equals)] = word.substr(equals + 1);
    return facts;
}

TEST(ConfinedDecoding, TheChildRunsAsNobodyWithoutPrivilegesDescriptorsOrEnvironment) {
    if (::geteuid() != 0) GTEST_SKIP() << "the change of identity needs root";
    DecoderLimits limits;
    limits.addressSpaceBytes = std::uint64_t{300} * 1024 * 1024;
    limits.processorTime = 3s;
    const ConfinedDecoder decoder(VELMAR_DECODER_PROBE, limits);
    auto facts = factsOf(probeSays(decoder, "confinement"));
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const auto user = std::to_string(nobody->pw_uid), group = std::to_string(nobody->pw_gid);
    EXPECT_EQ(facts["uid"], user + "," + user + "," + user);
    EXPECT_EQ(facts["gid"], group + "," + group + "," + group);
    EXPECT_EQ(facts["groups"], "0");
    EXPECT_EQ(facts["nnp"], "1");
    EXPECT_EQ(facts["as"], std::to_string(limits.addressSpaceBytes) + "/" + std::to_string(limits.addressSpaceBytes));
    EXPECT_EQ(facts["cpu"], "3/4");
    EXPECT_EQ(facts["fsize"], "0/0");
    EXPECT_EQ(facts["fds"], "0,1,2");
    EXPECT_EQ(facts["env"], "0");
    EXPECT_EQ(facts["cwd"], "/");
    EXPECT_EQ(facts["pdeath"], std::to_string(SIGKILL));
    EXPECT_EQ(facts["leader"], "1");
}

TEST(ConfinedDecoding, AnswersBeyondTheRequestAndChildrenThatFailOverrunOrDieGiveErrors) {
    DecoderLimits limits;
    limits.processorTime = 1s;
    limits.wallTime = 2s;
    const ConfinedDecoder decoder(VELMAR_DECODER_PROBE, limits);
    struct Case {
        const char* mode;
        const char* said;
    } cases[] = {
        {"larger", "answered with a picture of 257×1 pixels"},
        {"short", "does not hold the pixels"},
        {"flooding", "more than the picture asked for"},
        {"failing", "could not read the image (status 3)"},
        {"crashing", "ended by signal 6"},
        {"spinning", "ran past its processor time"},
        {"silent", "ran past its time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto started = Clock::now();
        const auto said = probeSays(decoder, c.mode);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_LT(Clock::now() - started, limits.wallTime + 1s);
    }
}

TEST(ConfinedDecoding, TheDecodingProgramRefusesToRunAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "runs the program as root";
    auto ran = velmar::testing::runCommand({decodingProgram().string()});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.standardError.find("refuses to run as root"), std::string::npos) << ran.standardError;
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
