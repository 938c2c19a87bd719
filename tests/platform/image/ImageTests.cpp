/*
 * Checks the picture code from both ends: pictures are encoded with the library writers or put
 * together by hand in TestImages.h, then go through decodeImage, scaleImage, renderIcnsFile,
 * writeIcns and readIcns. Rendered icons are read back as a container, and their entries are then
 * inspected as PNG files and decoded. Other tests feed in damaged, oversized or costly data and
 * expect an error instead of a picture, in some cases with an exact message or within bounds on
 * memory and processor time. The parameterized suites take their inputs from case tables, whose
 * names become part of the test names.
 */
#include <gtest/gtest.h>
#include <stb_image.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/image/IcnsContainer.h"
#include "platform/image/IcnsRenderer.h"
#include "platform/image/ImageCodec.h"
#include "platform/image/decoders/DecodingBounds.h"
#include "platform/image/decoders/RasterDecoder.h"
#include "tests/platform/image/TestImages.h"
#include "tests/support/ProcessorTime.h"
#include "tests/support/TestSupport.h"

namespace velmar::image {
namespace {

using testing::gradientImage;
using testing::makeImage;
using testing::writeJpeg;
using testing::writePng;

struct PngFacts {
    int width = 0;
    int height = 0;
    std::optional<std::uint32_t> pixelsPerMetre;  // from a pHYs chunk in metres
};

// Reads the size with the image library and walks the chunks for a pHYs record.
PngFacts pngFacts(const Bytes& png) {
    // An absent pHYs chunk leaves pixelsPerMetre empty, so a caller can tell "no resolution" from
    // a resolution of zero.
    PngFacts facts;
    EXPECT_TRUE(stbi_info_from_memory(png.data(), static_cast<int>(png.size()), &facts.width, &facts.height, nullptr));
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
               png[at + 3];
    };
    // Starts after the 8 signature bytes. A chunk is a 4-byte length, a 4-byte type, the data and
    // a 4-byte checksum, so the next one begins 12 + length further on.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::uint32_t length = be32(at);
        // A pHYs record holds two 4-byte densities and a unit byte. The data starts at at + 8,
        // which puts the unit at at + 16; the value 1 means metres, and other units are ignored.
        if (std::memcmp(png.data() + at + 4, "pHYs", 4) == 0 && length == 9 && png[at + 16] == 1) {
            EXPECT_EQ(be32(at + 8), be32(at + 12));
            facts.pixelsPerMetre = be32(at + 8);
        }
        at += 12 + length;
    }
    return facts;
}

// A source picture to generate. The jpeg flag picks the encoder, so both input formats go through
// the same checks.
struct RenderCase {
    const char* name;
    int width;
    int height;
    bool jpeg;
};

class RenderIcnsTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderIcnsTest, WritesSixPngImagesOfTheFixedSizesInOrder) {
    const auto& param = GetParam();
    auto source = gradientImage(param.width, param.height);
    auto rendered = renderIcnsFile(param.jpeg ? writeJpeg(source) : writePng(source));
    ASSERT_TRUE(rendered) << rendered.error().message;

    auto entries = readIcns(*rendered);
    ASSERT_TRUE(entries) << entries.error().message;
    ASSERT_EQ(entries->size(), cloneIconSlots.size());
    // Type and side in file order: entry i is compared with expected[i], so a swapped pair fails
    // even when both images are correct.
    const std::pair<const char*, int> expected[] = {{"icp4", 16},  {"icp5", 32},  {"ic07", 128},
                                                    {"ic08", 256}, {"ic09", 512}, {"ic10", 1024}};
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const auto& entry = (*entries)[i];
        SCOPED_TRACE(entry.type);
        EXPECT_EQ(entry.type, expected[i].first);
        // The facts come from the PNG header and chunks alone, which is why the entry is also
        // decoded in full below.
        auto facts = pngFacts(entry.data);
        EXPECT_EQ(facts.width, expected[i].second);
        EXPECT_EQ(facts.height, expected[i].second);
        // Only the largest image records a resolution: 144 dpi is 5669 pixels per metre.
        if (expected[i].second == 1024) {
            // 144 / 0.0254 is 5669.3, and pHYs stores whole numbers.
            EXPECT_EQ(facts.pixelsPerMetre, 5669u);
        } else {
            EXPECT_FALSE(facts.pixelsPerMetre);
        }
        auto decoded = decodeImage(entry.data);
        ASSERT_TRUE(decoded) << decoded.error().message;
    }
}

// One pixel must be enlarged for each size, and 4000 x 3000 must be reduced for each. At 128, the
// 90 x 300 source is enlarged across and reduced down in the same step.
INSTANTIATE_TEST_SUITE_P(Sources, RenderIcnsTest,
                         ::testing::Values(RenderCase{"onePixel", 1, 1, false},
                                           RenderCase{"landscapeJpeg", 4000, 3000, true},
                                           RenderCase{"tall", 90, 300, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RenderIcnsTest, StretchesANonSquareSourceToTheSquare) {
    // Left half red, right half blue, 200 x 50: after stretching, each half of every
    // square keeps its colour.
    auto source = makeImage(200, 50, [](int x, int) -> std::uint32_t { return x < 100 ? 0xff0000ff : 0x0000ffff; });
    auto rendered = renderIcnsFile(writePng(source));
    ASSERT_TRUE(rendered) << rendered.error().message;
    auto entries = readIcns(*rendered);
    ASSERT_TRUE(entries);
    // Index 2 is ic07, the 128-pixel image, hence the row width of 128 in the lambda below.
    auto ic07 = decodeImage((*entries)[2].data);
    ASSERT_TRUE(ic07);
    auto at = [&](int x, int y) { return &ic07->pixels[(static_cast<std::size_t>(y) * 128 + x) * 4]; };
    // The colour border at source column 100 lands on column 64, and columns 10 and 117 are well
    // clear of its blending. Rows 0 and 127 show that the height is filled: keeping the aspect
    // would give a band 32 rows high and leave them empty.
    for (int y : {0, 64, 127}) {
        EXPECT_EQ(at(10, y)[0], 255);
        EXPECT_EQ(at(10, y)[2], 0);
        EXPECT_EQ(at(117, y)[0], 0);
        EXPECT_EQ(at(117, y)[2], 255);
    }
}

TEST(ScaleImageTest, TransparentSurroundingsDoNotDarkenTheEdges) {
    // A white square on fully transparent black: the edge pixels that come out partly
    // transparent must still be white.
    auto source = makeImage(64, 64, [](int x, int y) -> std::uint32_t {
        bool inside = x >= 16 && x < 48 && y >= 16 && y < 48;
        return inside ? 0xffffffff : 0x00000000;
    });
    // 64 does not divide by 21, so the square's edges fall inside pixels: 16 becomes 5.25 and 48
    // becomes 15.75. Those pixels get partial alpha. Averaging colours without weighting them by
    // alpha would mix in the black and turn them grey.
    auto scaled = scaleImage(source, 21, 21);
    ASSERT_TRUE(scaled) << scaled.error().message;
    int partial = 0;
    for (std::size_t i = 0; i < scaled->pixels.size(); i += 4) {
        std::uint8_t alpha = scaled->pixels[i + 3];
        if (alpha < 16) continue;  // too faint for its colour to matter
        if (alpha < 240) ++partial;
        for (int channel = 0; channel < 3; ++channel) EXPECT_GE(scaled->pixels[i + channel], 245) << "pixel " << i / 4;
    }
    // Without a partly transparent pixel the colour check would have looked at plain white alone
    // and proved nothing about edges.
    EXPECT_GT(partial, 0);
}

TEST(ScaleImageTest, RefusesMalformedSourcesAndSizes) {
    auto source = gradientImage(8, 8);
    EXPECT_FALSE(scaleImage(source, 0, 16));
    EXPECT_FALSE(scaleImage(source, 16, maximumImageSide + 1));
    // Leaves 255 bytes where 8 x 8 x 4 = 256 are needed; the sizes asked for are now valid, so the
    // refusal is due to the source.
    source.pixels.pop_back();
    EXPECT_FALSE(scaleImage(source, 16, 16));
}

// A valid PNG whose header is changed to claim another size (the decoder does not check
// chunk checksums, so only our limit stands between it and the allocation).
Bytes pngClaimingSize(std::uint32_t width, std::uint32_t height) {
    Bytes png = writePng(gradientImage(4, 4));
    // The IHDR data begins at byte 16, after the signature (8), the length (4) and the type (4):
    // width first, then height at 20, both big-endian. A width of 100000 is written as 00 01 86
    // a0.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    return png;
}

struct UndecodableCase {
    const char* name;
    Bytes data;
};

class UndecodableImageTest : public ::testing::TestWithParam<UndecodableCase> {};

TEST_P(UndecodableImageTest, FailsWithAMessage) {
    auto decoded = decodeImage(GetParam().data);
    ASSERT_FALSE(decoded);
    EXPECT_FALSE(decoded.error().message.empty());
    auto rendered = renderIcnsFile(GetParam().data);
    ASSERT_FALSE(rendered);
    // The renderer must hand on the decoder's message unchanged.
    EXPECT_EQ(rendered.error().message, decoded.error().message);
}

// The front half keeps the signature and header but loses the end of the pixel data and the
// closing chunk.
Bytes truncatedPng() {
    Bytes png = writePng(gradientImage(64, 64));
    png.resize(png.size() / 2);
    return png;
}

// A 1 x 1 GIF with no image block. The explicit length of 14 keeps the zero bytes, at which a
// plain C string would end.
Bytes gif() { return bytesOf(std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)); }

// hugeWidth claims just 400,000 pixels but a very long side, while tooManyPixels claims 100
// million with moderate sides. In both, the data still belongs to a 4 x 4 picture.
INSTANTIATE_TEST_SUITE_P(
    Inputs, UndecodableImageTest,
    ::testing::Values(UndecodableCase{"empty", {}}, UndecodableCase{"text", bytesOf("not an image at all")},
                      UndecodableCase{"pngSignatureOnly", Bytes{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}},
                      UndecodableCase{"truncatedPng", truncatedPng()},
                      UndecodableCase{"jpegSignatureThenGarbage", Bytes{0xff, 0xd8, 0xff, 0x00, 0x01, 0x02, 0x03}},
                      UndecodableCase{"gif", gif()},
                      UndecodableCase{"hugeWidth", pngClaimingSize(100000, 4)},
                      UndecodableCase{"tooManyPixels", pngClaimingSize(10000, 10000)},
                      UndecodableCase{"zeroWidth", pngClaimingSize(0, 4)}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is compared in full, so a case fails if its data is refused for a different reason
// than the intended one.
struct CostlyImageCase {
    const char* name;
    Bytes data;
    std::string message;
};

class CostlyImageTest : public ::testing::TestWithParam<CostlyImageCase> {};

// Data that would make the decoder spend far more than its size is refused before: it costs
// less than an ordinary picture of a larger file.
TEST_P(CostlyImageTest, IsRefusedBeforeTheDecoderSpendsOnIt) {
    // The peak is reset before the baseline is taken; a higher one left by an earlier test would
    // hide what this decode uses.
    testing::resetPeakResidentBytes();
    const auto before = testing::peakResidentBytes();
    std::optional<Expected<RgbaImage>> decoded;
    const auto refused = testing::threadProcessorTime([&] { decoded = decodeImage(GetParam().data); });
    // The star opens the optional, so this tests the decoding result and not whether the lambda
    // has stored one.
    ASSERT_FALSE(*decoded);
    EXPECT_EQ(decoded->error().message, GetParam().message);
    // Room for small working memory, far below the pixels at stake: 8192 x 8192 at 4 bytes each
    // would take 256 MiB.
    EXPECT_LT(testing::peakResidentBytes(), before + 16 * 1024 * 1024);
    // More than a megabyte of pixels that do not compress.
    std::uint32_t noise = 1;
    // Each pixel is the next number of a generator, alpha included, so the file stays near its raw
    // 640 x 640 x 4 = 1.6 MB. That exceeds the largest case, the repeating stream of about 1.3 MB.
    const Bytes ordinary =
        writePng(makeImage(640, 640, [&](int, int) { return noise = noise * 1664525u + 1013904223u; }));
    ASSERT_GT(ordinary.size(), GetParam().data.size());
    const auto decodedOrdinary = testing::threadProcessorTime([&] { EXPECT_TRUE(decodeImage(ordinary)); });
    EXPECT_LT(refused, decodedOrdinary) << "processor time, against an ordinary picture";
}

// Inserts empty scan headers (marker ff da, length 2, which counts just itself) before the
// two-byte end marker. The writer's own scan comes on top, so passing the limit yields one scan
// too many.
Bytes jpegWithScans(int scans) {
    Bytes jpeg = writeJpeg(gradientImage(8, 8));
    for (int i = 0; i < scans; ++i) jpeg.insert(jpeg.end() - 2, {0xff, 0xda, 0x00, 0x02});
    return jpeg;
}

// The one-pixel case needs 5 bytes but inflates to 1 + 800,000 x 258. The 4 x 4 case needs 4 x (1
// + 16) = 68 bytes and gets 10. The 4096 x 4096 case has a quarter of the pixels of the 8192 one,
// but 16-bit channels make it 8 bytes per pixel, or 128 MiB.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CostlyImageTest,
    ::testing::Values(
        // One pixel whose data inflates to 200 MB.
        CostlyImageCase{"InflatesPastItsSize", testing::png::withImageData({}, testing::png::repeatingZlib(800'000)),
                        "The PNG image data does not inflate to the size its header declares."},
        CostlyImageCase{"InflatesShortOfItsSize",
                        testing::png::withImageData({.width = 4, .height = 4}, testing::png::storedZlib(Bytes(10))),
                        "The PNG image data does not inflate to the size its header declares."},
        CostlyImageCase{"DeclaresTooManyPixels",
                        testing::png::withImageData({.width = 8192, .height = 8192}, testing::png::storedZlib(Bytes(10))),
                        "The PNG image is too large (8192×8192)."},
        CostlyImageCase{"DeclaresTooManyBytes",
                        testing::png::withImageData({.width = 4096, .height = 4096, .bitDepth = 16},
                                                    testing::png::storedZlib(Bytes(10))),
                        "The PNG image is too large (4096×4096)."},
        CostlyImageCase{"JpegWithTooManyScans", jpegWithScans(maximumJpegScans),
                        "The JPEG image has more than 128 scans."}),
    [](const auto& info) { return std::string(info.param.name); });

// Seven reduced images, each row with its filter byte: the size the data must inflate to is
// reckoned pass by pass.
TEST(DecodeImageTest, ReadsAnInterlacedImage) {
    constexpr std::uint32_t width = 5, height = 3;
    // Gives 15 different values, from 0 to 108, so a pixel put in the wrong place is noticed.
    auto grey = [](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>(40 * y + 7 * x); };
    // First column and row, then the column and row steps, of the seven Adam7 passes.
    constexpr int x0[] = {0, 4, 0, 2, 0, 1, 0}, y0[] = {0, 0, 4, 0, 2, 0, 1};
    constexpr int dx[] = {8, 8, 4, 4, 2, 2, 1}, dy[] = {8, 8, 8, 4, 4, 2, 2};
    Bytes raw;
    for (int pass = 0; pass < 7; ++pass) {
        for (std::uint32_t y = y0[pass]; y < height; y += dy[pass]) {
            // A pass without columns contributes nothing, not even filter bytes. Here the third
            // pass is empty because it starts at row 4 of 3; the others give 7 rows and 15 pixels,
            // 22 bytes in all, against 18 without interlacing.
            if (std::uint32_t(x0[pass]) >= width) break;
            // Filter type 0: the row's bytes are stored as they are.
            raw.push_back(0);
            for (std::uint32_t x = x0[pass]; x < width; x += dx[pass]) raw.push_back(grey(x, y));
        }
    }
    auto decoded = decodeImage(testing::png::withImageData(
        {.width = width, .height = height, .colourType = 0, .interlaced = true}, testing::png::storedZlib(raw)));
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->width, 5);
    ASSERT_EQ(decoded->height, 3);
    // Grey must come back as RGBA; the red channel stands for the grey value here.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            EXPECT_EQ(decoded->pixels[(y * width + x) * 4], grey(x, y)) << x << "," << y;
}

TEST(DecodeImageTest, GivesStraightRgbaPixels) {
    // Alpha is 0x80 throughout while red reaches 160 and green 200. Premultiplied output would
    // roughly halve the colours and fail the comparison.
    auto source = makeImage(3, 2, [](int x, int y) -> std::uint32_t {
        return static_cast<std::uint32_t>(x * 80) << 24 | static_cast<std::uint32_t>(y * 200) << 16 | 0x3380;
    });
    auto decoded = decodeImage(writePng(source));
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 3);
    EXPECT_EQ(decoded->height, 2);
    EXPECT_EQ(decoded->pixels, source.pixels);
}

TEST(IcnsContainerTest, WritesBigEndianLengthsAndKeepsEntryOrder) {
    std::vector<IcnsEntry> entries = {{"ic08", bytesOf("abc")}, {"icp4", {}}};
    auto written = writeIcns(entries);
    ASSERT_TRUE(written) << written.error().message;
    // Lengths include the 8-byte headers: 8 + 3 = 0x0b, 8 for the empty entry, and 8 + 11 + 8 = 27
    // = 0x1b in total. "abc" is a literal of its own because its letters are hex digits and would
    // otherwise extend the \x0b escape.
    const std::string expected("icns\x00\x00\x00\x1b"
                               "ic08\x00\x00\x00\x0b"
                               "abc"
                               "icp4\x00\x00\x00\x08",
                               27);
    EXPECT_EQ(textOf(*written), expected);
    auto read = readIcns(*written);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, entries);
}

TEST(IcnsContainerTest, RefusesATypeThatIsNotFourCharacters) {
    EXPECT_FALSE(writeIcns({{"ic7", bytesOf("x")}}));
    EXPECT_FALSE(writeIcns({{"ic077", bytesOf("x")}}));
}

struct DamagedContainerCase {
    const char* name;
    std::string data;
};

class DamagedIcnsTest : public ::testing::TestWithParam<DamagedContainerCase> {};

TEST_P(DamagedIcnsTest, IsRefused) { EXPECT_FALSE(readIcns(bytesOf(GetParam().data))); }

// Each case breaks one rule. entryOverruns has a correct total of 17, but its entry claims 10
// bytes where 9 remain; entryLengthBelowHeader claims 4, less than the entry's own 8-byte header.
// Explicit lengths keep the embedded zeros.
INSTANTIATE_TEST_SUITE_P(
    Containers, DamagedIcnsTest,
    ::testing::Values(DamagedContainerCase{"empty", ""}, DamagedContainerCase{"shortHeader", std::string("icns\0\0", 6)},
                      DamagedContainerCase{"wrongMagic", std::string("icnx\0\0\0\x08", 8)},
                      DamagedContainerCase{"totalTooLong", std::string("icns\0\0\0\x09", 8)},
                      DamagedContainerCase{"totalTooShort", std::string("icns\0\0\0\x08x", 9)},
                      DamagedContainerCase{"entryHeaderCut", std::string("icns\0\0\0\x0cic07", 12)},
                      DamagedContainerCase{"entryOverruns", std::string("icns\0\0\0\x11ic07\0\0\0\x0a", 16) + "x"},
                      DamagedContainerCase{"entryLengthBelowHeader", std::string("icns\0\0\0\x10ic07\0\0\0\x04", 16)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::image
