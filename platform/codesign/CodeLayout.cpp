/*
 * Finds where a bundle keeps its Info.plist, executable and signature, and tells executable
 * formats by their first bytes. Reading a layout first settles whether there is a "Contents"
 * folder, derives the paths from that, and only then reads the Info.plist for the executable's
 * name. Files in the bundle are looked up relative to its open descriptor through the confined
 * helpers. hasBundleExecutable uses the same steps but answers no where the layout reader would
 * fail.
 */
#include "platform/codesign/CodeLayout.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/codesign/ConfinedFiles.h"
#include "platform/values/Try.h"

namespace velmar::codesign {

namespace {

constexpr std::uint64_t maximumInfoPlistSize = 4 * 1024 * 1024;

// Leaves `info` empty when the file does not exist.
Status readInfo(int bundleFd, const std::string& relative, std::optional<plist::Value>& info) {
    auto data = VELMAR_TRY(readConfined(bundleFd, relative, maximumInfoPlistSize));
    if (!data) return {};
    auto value = plist::parse(*data);
    if (!value || !value->isDictionary()) return failure(relative + ": not a property-list dictionary");
    info = std::move(*value);
    return {};
}

bool isRegularFile(int folderFd, const std::string& relative) {
    auto status = statConfined(folderFd, relative);
    // The outer test covers a failed lookup, the inner one a file that does not exist; both count
    // as no.
    return status && *status && (*status)->isRegular();
}

}  // namespace

bool isCodeBundleExtension(std::string_view extension) {
    // The comparison is exact, so "App" does not match and callers must lower-case first.
    return extension == "app" || extension == "appex" || extension == "framework" || extension == "plugin" ||
           extension == "xpc";
}

// A name that passes is a single path component, so joining it to a folder cannot climb out with
// ".." or descend with a slash.
bool isSafeFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string BundleLayout::mainExecutable() const {
    // An executable named "Tool" gives "Contents/MacOS/Tool" with a "Contents" folder and "Tool"
    // without one.
    if (!executableName) return {};
    return joinRelative(executableFolder, *executableName);
}

std::optional<std::string> BundleLayout::bundleIdentifier() const {
    if (!info) return std::nullopt;
    return info->string("CFBundleIdentifier");
}

Expected<BundleLayout> readBundleLayout(int bundleFd) {
    BundleLayout layout;
    auto contents = VELMAR_TRY(statConfined(bundleFd, "Contents"));
    // A regular file called "Contents" does not count; the bundle is then read as one that keeps
    // its parts at the top.
    layout.hasContentsFolder = contents && contents->isDirectory();
    std::string base = layout.hasContentsFolder ? "Contents" : "";
    layout.infoPlist = joinRelative(base, "Info.plist");
    layout.executableFolder = layout.hasContentsFolder ? "Contents/MacOS" : "";
    layout.signatureFolder = joinRelative(base, "_CodeSignature");

    if (auto read = readInfo(bundleFd, layout.infoPlist, layout.info); !read) return unexpected(read.error());
    // A key that is present but not a string is refused. Only an absent key means a bundle without
    // an executable, which is valid.
    if (layout.info && layout.info->find("CFBundleExecutable")) {
        auto name = layout.info->string("CFBundleExecutable");
        if (!name || !isSafeFileName(*name)) return failure("bundle format unrecognized: unsafe executable name");
        layout.executableName = *name;
    }
    return layout;
}

Expected<BundleLayout> readBundleLayout(const std::filesystem::path& bundle) {
    // O_DIRECTORY makes the open fail for anything but a folder. The layout holds only values and
    // no descriptor, so it outlives this one.
    fs::UniqueFd fd(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return unexpected(fs::systemError(bundle.string(), errno));
    return readBundleLayout(fd.get());
}

bool hasBundleExecutable(int folderFd) {
    // A candidate that is missing, unreadable or names nothing usable only moves the search on to
    // the next.
    for (const char* candidate : {"Contents/Info.plist", "Info.plist"}) {
        if (!isRegularFile(folderFd, candidate)) continue;
        std::optional<plist::Value> info;
        if (!readInfo(folderFd, candidate, info) || !info) continue;
        auto name = info->string("CFBundleExecutable");
        if (!name || !isSafeFileName(*name)) continue;
        // Both places are tried whichever Info.plist gave the name.
        if (isRegularFile(folderFd, "Contents/MacOS/" + *name) || isRegularFile(folderFd, *name)) return true;
    }
    return false;
}

std::string executableFormat(int fd) {
    std::array<std::uint8_t, 4> magic{};
    // pread leaves the descriptor's offset alone, so other readers of it are not disturbed. A file
    // shorter than four bytes is "generic".
    if (::pread(fd, magic.data(), magic.size(), 0) != static_cast<ssize_t>(magic.size())) return "generic";
    static constexpr std::array<std::array<std::uint8_t, 4>, 8> machO = {{
        {0xfe, 0xed, 0xfa, 0xce},
        {0xce, 0xfa, 0xed, 0xfe},
        {0xfe, 0xed, 0xfa, 0xcf},
        {0xcf, 0xfa, 0xed, 0xfe},
        {0xca, 0xfe, 0xba, 0xbe},
        {0xbe, 0xba, 0xfe, 0xca},
        {0xca, 0xfe, 0xba, 0xbf},
        {0xbf, 0xba, 0xfe, 0xca},
    }};
    if (magic == std::array<std::uint8_t, 4>{0x7f, 'E', 'L', 'F'}) return "ELF";
    for (const auto& candidate : machO) {
        if (magic == candidate) return "Mach-O";
    }
    return "generic";
}

}  // namespace velmar::codesign
