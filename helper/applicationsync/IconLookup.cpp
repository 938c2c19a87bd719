#include "helper/applicationsync/IconLookup.h"

#include <charconv>
#include <system_error>

#include "helper/applicationsync/SystemDesktopEntries.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

namespace {

constexpr std::uint64_t largestIcon = 8ull * 1024 * 1024;
constexpr int enoughPixels = 128;

std::string lowerExtension(const fsys::path& path) {
    auto extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool isPictureExtension(std::string_view extension) {
    return extension == "png" || extension == "svg" || extension == "xpm";
}

std::optional<FoundIcon> readIcon(const fsys::path& file) {
    auto extension = lowerExtension(file);
    if (!isPictureExtension(extension)) return std::nullopt;
    auto bytes = readRootOwnedFile(file, largestIcon);
    if (!bytes || bytes->empty()) return std::nullopt;
    return FoundIcon{std::move(*bytes), std::move(extension)};
}

// "48x48" -> 48; "48x48@2" -> 96; anything else -> none.
std::optional<int> sizeOfFolder(std::string_view name) {
    int size = 0, scale = 1;
    auto x = name.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    auto [end, error] = std::from_chars(name.data(), name.data() + x, size);
    if (error != std::errc() || end != name.data() + x || size <= 0) return std::nullopt;
    if (auto at = name.find('@'); at != std::string_view::npos) {
        auto [scaleEnd, scaleError] = std::from_chars(name.data() + at + 1, name.data() + name.size(), scale);
        if (scaleError != std::errc() || scale <= 0) return std::nullopt;
    }
    return size * scale;
}

}  // namespace

std::optional<FoundIcon> findEntryIcon(std::string_view icon, const SystemPaths& paths,
                                       const std::vector<fsys::path>& dataFolders) {
    if (icon.empty()) return std::nullopt;
    if (icon.starts_with('/')) return readIcon(fsys::path(icon));
    std::string name(icon);
    if (auto extension = lowerExtension(name); isPictureExtension(extension))
        name.erase(name.size() - extension.size() - 1);
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;

    std::optional<std::pair<int, fsys::path>> largestPng;
    std::optional<fsys::path> scalable;
    for (const auto& dataFolder : dataFolders) {
        const auto theme = paths.resolve((dataFolder / "icons/hicolor").string());
        std::error_code error;
        for (fsys::directory_iterator size(theme, error), end; !error && size != end; size.increment(error)) {
            const auto folder = size->path().filename().string();
            if (folder == "scalable") {
                auto file = size->path() / "apps" / (name + ".svg");
                if (!scalable && fsys::is_regular_file(file, error)) scalable = file;
                continue;
            }
            auto pixels = sizeOfFolder(folder);
            if (!pixels) continue;
            auto file = size->path() / "apps" / (name + ".png");
            if ((!largestPng || *pixels > largestPng->first) && fsys::is_regular_file(file, error))
                largestPng = std::pair(*pixels, file);
        }
    }
    std::vector<fsys::path> candidates;
    if (largestPng && largestPng->first >= enoughPixels) candidates.push_back(largestPng->second);
    if (scalable) candidates.push_back(*scalable);
    if (largestPng) candidates.push_back(largestPng->second);
    for (const char* extension : {".png", ".svg", ".xpm"})
        candidates.push_back(paths.resolve("/usr/share/pixmaps") / (name + extension));
    for (const auto& candidate : candidates)
        if (auto found = readIcon(candidate)) return found;
    return std::nullopt;
}

}  // namespace velmar::helper
