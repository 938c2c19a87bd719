/*
 * Picks the picture for a bundle's icon by narrowing down: the name in the Info.plist, then the
 * file it leads to, then the file's extension. PNG and SVG files are handed over whole, while an
 * ICNS container is searched for its widest PNG. Each step that fails gives no icon and no error,
 * so the caller can go on without one.
 */
#include "platform/tools/lsregister/BundleIcon.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/codesign/CodeLayout.h"
#include "platform/fs/FileOps.h"
#include "platform/image/IcnsContainer.h"

namespace velmar::tools {

namespace {

constexpr std::uint64_t largestIconFile = 16 * 1024 * 1024;
constexpr std::string_view pngSignature = "\x89PNG\r\n\x1a\n";

// 24 bytes cover the signature, the first chunk's length and type, and its width and height, so
// pngWidth may read bytes 16 to 19 of data that passed. The cast is needed because 0x89 is
// negative where char is signed.
bool isPng(const Bytes& data) {
    return data.size() >= 24 && std::equal(pngSignature.begin(), pngSignature.end(), data.begin(),
                                           [](char expected, std::uint8_t byte) { return std::uint8_t(expected) == byte; });
}

// The width its header gives (the first chunk, IHDR, holds it right after the signature).
std::uint32_t pngWidth(const Bytes& data) {
    // The width is big-endian: the bytes 0, 0, 2, 0 give 512.
    return (std::uint32_t{data[16]} << 24) | (std::uint32_t{data[17]} << 16) | (std::uint32_t{data[18]} << 8) |
           std::uint32_t{data[19]};
}

std::string lowered(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

}  // namespace

std::optional<BundleIcon> readBundleIcon(const std::filesystem::path& bundle, const plist::Value* info,
                                         bool hasContentsFolder) {
    if (!info) return std::nullopt;
    auto name = info->string("CFBundleIconFile");
    // The name comes from the bundle and is joined to a path next, where an absolute name would
    // replace the folder.
    if (!name || !codesign::isSafeFileName(*name)) return std::nullopt;
    std::filesystem::path file = (hasContentsFolder ? bundle / "Contents/Resources" : bundle) / *name;
    // "AppIcon" becomes "AppIcon.icns", but "Icon.v2" counts as having an extension and is refused
    // further down.
    if (!file.has_extension()) file += ".icns";
    // Only a regular file of a sensible size, never through a link in the last place.
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        std::uint64_t(status.st_size) > largestIconFile)
        return std::nullopt;
    auto data = fs::readFile(file);
    if (!data) return std::nullopt;
    const auto extension = lowered(file.extension().string());
    if (extension == ".png") return isPng(*data) ? std::optional(BundleIcon{std::move(*data), "png"}) : std::nullopt;
    if (extension == ".svg") return BundleIcon{std::move(*data), "svg"};
    if (extension != ".icns") return std::nullopt;
    auto entries = image::readIcns(*data);
    if (!entries) return std::nullopt;
    const image::IcnsEntry* largest = nullptr;
    // isPng must come before pngWidth, which checks no length. Of equally wide images the first
    // stays.
    for (const auto& entry : *entries)
        if (isPng(entry.data) && (!largest || pngWidth(entry.data) > pngWidth(largest->data))) largest = &entry;
    if (!largest) return std::nullopt;
    return BundleIcon{largest->data, "png"};
}

}  // namespace velmar::tools
