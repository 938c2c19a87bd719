/*
 * Renders small SVG documents held in memory into square RGBA pictures and checks single pixels of
 * the result. The tests cover how a document is fitted, which inputs are refused, that a reference
 * to an outside file paints nothing, and that gzip-compressed input is accepted.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "platform/image/decoders/SvgRenderer.h"
#include "tests/support/TestSupport.h"

namespace velmar::image {
namespace {

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One opaque colour from edge to edge, so a transparent pixel in the output comes from the
// fitting.
const std::string square = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"20\">"
                           "<rect width=\"10\" height=\"20\" fill=\"rgb(200,40,90)\"/></svg>";

// Returns red, green, blue and alpha. The position is not checked, so callers must stay inside the
// picture.
std::array<std::uint8_t, 4> pixelAt(const RgbaImage& image, int x, int y) {
    const auto* pixel = &image.pixels[(std::size_t(y) * image.width + x) * 4];
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

TEST(SvgRendering, FitsTheDocumentIntoTheSquareKeepingItsAspect) {
    auto image = renderSvg(bytesOf(square), 64);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 64);
    // A 1:2 document: centred, transparent at the sides, straight colours inside.
    EXPECT_EQ(pixelAt(*image, 32, 32), (std::array<std::uint8_t, 4>{200, 40, 90, 255}));
    // The scale is 64 / 20 = 3.2, which makes the document 32 wide and places it in columns 16 to
    // 47.
    EXPECT_EQ(pixelAt(*image, 2, 32)[3], 0);
}

TEST(SvgRendering, RefusesWhatIsNoDocumentAndLoadsNothingOutsideIt) {
    const auto outside = velmar::testing::TemporaryFolder();
    const auto picture = outside.path() / "outside.svg";
    // The referenced file exists and is a valid picture; if it were followed, the centre pixel
    // checked below would be painted.
    velmar::testing::writeTextFile(picture, square);
    struct Case {
        std::string document;
        bool renders;
    } cases[] = {
        {"not an svg", false},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"", false},
        {"", false},
        // A reference to a file of the machine is not followed: the picture stays empty.
        {"<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"10\" "
         "height=\"10\"><image width=\"10\" height=\"10\" xlink:href=\"file://" + picture.string() + "\"/></svg>",
         true},
    };
    for (const auto& c : cases) {
        auto image = renderSvg(bytesOf(c.document), 16);
        ASSERT_EQ(bool(image), c.renders) << c.document;
        if (image) {
            EXPECT_EQ(pixelAt(*image, 8, 8)[3], 0) << c.document;
        }
    }
    EXPECT_FALSE(renderSvg(Bytes(maximumSvgBytes + 1, ' '), 16));
    EXPECT_FALSE(renderSvg(bytesOf(square), 0));
}

TEST(SvgRendering, ReadsAGzipCompressedDocument) {
    // compressBound reckons with the smaller zlib wrapper; the extra 32 bytes leave room for the
    // gzip one, so a single deflate call can finish.
    Bytes compressed(compressBound(square.size()) + 32);
    z_stream stream{};
    // Adding 16 to the window bits of 15 asks zlib for a gzip header and trailer.
    ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(square.data()));
    stream.avail_in = static_cast<uInt>(square.size());
    stream.next_out = compressed.data();
    stream.avail_out = static_cast<uInt>(compressed.size());
    ASSERT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    compressed.resize(stream.total_out);
    deflateEnd(&stream);
    auto image = renderSvg(compressed, 32);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(pixelAt(*image, 16, 16)[0], 200);
}

}  // namespace
}  // namespace velmar::image
