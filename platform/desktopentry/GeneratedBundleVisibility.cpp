/*
 * Decides whether a bundle is shown in the given desktops by parsing the desktop entry copied
 * inside it. Whatever cannot be read, is too large or does not parse counts as shown.
 */
#include "platform/desktopentry/GeneratedBundleVisibility.h"

#include <fstream>

#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/GeneratedBundleInfo.h"

namespace velmar::desktop {

namespace {

constexpr std::streamsize largestEntry = 1024 * 1024;

}  // namespace

bool isBundleShownInDesktops(const std::filesystem::path& bundle, std::string_view currentDesktops) {
    if (!readGeneratedBundleInfo(bundle)) return true;
    std::ifstream stream(bundle / generatedEntryFile, std::ios::binary);
    if (!stream) return true;
    // One byte more than the limit is asked for: a count of 1,048,577 tells a larger file from one
    // of exactly 1 MiB.
    std::string text(largestEntry + 1, '\0');
    stream.read(text.data(), largestEntry + 1);
    if (stream.gcount() > largestEntry) return true;
    text.resize(static_cast<std::size_t>(stream.gcount()));
    auto entry = DesktopEntryFile::parse(text);
    return !entry || isShownInDesktops(*entry, currentDesktops);
}

}  // namespace velmar::desktop
