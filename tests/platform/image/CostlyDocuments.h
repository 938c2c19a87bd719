#pragma once

#include <zlib.h>

#include <string>
#include <vector>

#include "platform/image/ImageCodec.h"
#include "platform/values/Base64.h"
#include "tests/platform/image/TestImages.h"

// SVG documents that made the renderer abort, take gigabytes or run for minutes, for the tests
// of the child that renders them and of the daemon that asks it.
namespace velmar::testing {

inline std::string svgDocument(const std::string& body, int side = 16) {
    const auto size = std::to_string(side);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" + size +
           "\" height=\"" + size + "\">" + body + "</svg>";
}

// A PNG of the given size whose image data is a few zero bytes, checksums right (the system's
// PNG library checks them).
inline Bytes checkedPng(std::uint32_t width, std::uint32_t height) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    auto chunk = [&](const char* type, const Bytes& data) {
        png::append32(out, static_cast<std::uint32_t>(data.size()));
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), data.begin(), data.end());
        out.insert(out.end(), typed.begin(), typed.end());
        png::append32(out, static_cast<std::uint32_t>(::crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
    };
    Bytes header;
    png::append32(header, width);
    png::append32(header, height);
    header.insert(header.end(), {8, 6, 0, 0, 0});
    const Bytes zeros(1000, 0);
    Bytes compressed(::compressBound(zeros.size()));
    uLongf length = compressed.size();
    ::compress(compressed.data(), &length, zeros.data(), zeros.size());
    compressed.resize(length);
    chunk("IHDR", header);
    chunk("IDAT", compressed);
    chunk("IEND", {});
    return out;
}

struct CostlyDocument {
    const char* name;
    std::string document;
};

inline std::vector<CostlyDocument> costlyDocuments() {
    std::string kernel = "1";
    for (int i = 1; i < 255 * 255; ++i) kernel += " 1";
    return {
        {"ConvolutionOfOrder255", svgDocument("<filter id=\"f\"><feConvolveMatrix order=\"255\" kernelMatrix=\"" + kernel +
                                              "\"/></filter><rect width=\"16\" height=\"16\" filter=\"url(#f)\"/>")},
        // Claims 30000×30000 pixels: the image library sizes its buffers by the header.
        {"EmbeddedPictureOf30000Squared",
         svgDocument("<image width=\"16\" height=\"16\" xlink:href=\"data:image/png;base64," +
                     base64::encode(checkedPng(30000, 30000)) + "\"/>")},
        {"TurbulenceOfAMillionOctaves",
         svgDocument("<filter id=\"t\"><feTurbulence baseFrequency=\"0.05\" numOctaves=\"1000000\"/></filter>"
                     "<rect width=\"16\" height=\"16\" filter=\"url(#t)\"/>")},
        {"TextOfHalfAMillionCharacters",
         svgDocument("<text x=\"0\" y=\"10\" font-size=\"4\">" + std::string(500'000, 'W') + "</text>")},
    };
}

inline bool showsAnything(const image::RgbaImage& picture) {
    for (std::size_t alpha = 3; alpha < picture.pixels.size(); alpha += 4)
        if (picture.pixels[alpha] != 0) return true;
    return false;
}

}  // namespace velmar::testing
