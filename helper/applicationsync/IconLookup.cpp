#include "helper/applicationsync/IconLookup.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "helper/applicationsync/SystemDesktopEntries.h"
#include "platform/desktopentry/IconThemeIndex.h"
#include "platform/image/ImageCodec.h"
#include "platform/values/Try.h"

namespace velmar::helper {

namespace fsys = std::filesystem;

namespace {

constexpr std::uint64_t largestIcon = 8ull * 1024 * 1024;
constexpr std::uint64_t largestIndex = 1024 * 1024;
// A picture larger than this is scaled down before the bundle keeps it.
constexpr int largestKeptSide = 512;
constexpr const char* extensions[] = {"png", "svg"};

std::string lowerExtension(const fsys::path& path) {
    auto extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool isRegularFile(const fsys::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool showsAnything(const image::RgbaImage& picture) {
    for (std::size_t alpha = 3; alpha < picture.pixels.size(); alpha += 4)
        if (picture.pixels[alpha] != 0) return true;
    return false;
}

// The picture of one file, as PNG of our own: only a file of root's that every user could
// read, and only when the confined decoder makes a picture of it (an SVG rendered into the
// wanted square, a larger raster scaled down to fit the largest kept side).
Expected<FoundIcon> decodeIcon(const std::string& text, bool scalable, const IconDecoding& decoding) {
    auto picture = decoding.decoder.decode({scalable ? image::ImageSource::svg : image::ImageSource::raster,
                                            scalable ? wantedIconSize : largestKeptSide,
                                            Bytes(text.begin(), text.end())});
    if (!picture) return unexpected(picture.error());
    // A picture without one visible pixel (what a document shows when its parts fail) is
    // no icon: the generic one serves better.
    if (!showsAnything(*picture)) return failure("The picture shows nothing.");
    auto png = VELMAR_TRY(image::encodePng(*picture));
    return FoundIcon{std::string(png.begin(), png.end()), "png"};
}

std::optional<FoundIcon> loadIcon(const fsys::path& file, const IconDecoding& decoding) {
    const auto extension = lowerExtension(file);
    if (std::ranges::find(extensions, extension) == std::end(extensions) || !everyoneCanRead(file)) return std::nullopt;
    auto read = readRootOwnedFileAndStatus(file, largestIcon);
    if (!read || read->text.empty()) return std::nullopt;
    const bool scalable = extension == "svg";
    const auto& status = read->status;
    const IconPictures::Key key{status.device,          status.inode,          status.size,
                                status.modifiedSeconds, status.modifiedNanoseconds, status.changedSeconds,
                                status.changedNanoseconds, scalable};
    if (decoding.pictures)
        if (auto known = decoding.pictures->find(key)) return std::move(*known);
    auto decoded = decodeIcon(read->text, scalable, decoding);
    if (!decoded && decoding.log) decoding.log(file.string() + ": not taken as an icon: " + decoded.error().message);
    // Only what the picture itself gave is kept: a decoder that could not start, ran out of time
    // on the clock or was killed may have met a busy machine, and the next sync tries again.
    if (decoding.pictures && (decoded || decoded.error().systemCode == 0))
        decoding.pictures->keep(key, decoded ? std::optional(*decoded) : std::nullopt);
    return decoded ? std::optional(std::move(*decoded)) : std::nullopt;
}

// The themes of a lookup below the data folders' "icons", their indexes read once.
class ThemeLookup {
public:
    ThemeLookup(std::vector<fsys::path> bases, std::string name, const IconDecoding& decoding)
        : bases_(std::move(bases)), name_(std::move(name)), decoding_(decoding) {}

    std::optional<FoundIcon> find(std::string_view theme) {
        std::set<std::string> visited;
        if (auto found = findIn(std::string(theme), visited, 0)) return found;
        if (!visited.contains("hicolor")) return findIn("hicolor", visited, 0);
        return std::nullopt;
    }

private:
    const desktop::IconThemeIndex* index(const std::string& theme) {
        auto [found, added] = indexes_.try_emplace(theme);
        if (added)
            for (const auto& base : bases_) {
                const auto file = base / theme / "index.theme";
                if (!isRegularFile(file) || !everyoneCanRead(file)) continue;
                auto text = readRootOwnedFile(file, largestIndex);
                if (!text) continue;
                if (auto parsed = desktop::IconThemeIndex::parse(*text)) found->second = std::move(*parsed);
                break;
            }
        return found->second ? &*found->second : nullptr;
    }

    std::optional<FoundIcon> findIn(const std::string& theme, std::set<std::string>& visited, int depth) {
        if (depth > int(desktop::maximumInheritedThemes) || !visited.insert(theme).second) return std::nullopt;
        const auto* themeIndex = index(theme);
        if (!themeIndex) return std::nullopt;
        if (auto found = lookUp(theme, *themeIndex)) return found;
        for (const auto& parent : themeIndex->inherits)
            if (auto found = findIn(parent, visited, depth + 1)) return found;
        return std::nullopt;
    }

    // The files present in the theme's folders, the folders matching the size first and then
    // by distance, each group in the index's order of folders, then data folders, then
    // extensions; the first that loads.
    std::optional<FoundIcon> lookUp(const std::string& theme, const desktop::IconThemeIndex& themeIndex) const {
        std::vector<std::pair<int, fsys::path>> candidates;
        for (const auto& directory : themeIndex.directories)
            for (const auto& base : bases_)
                for (const char* extension : extensions)
                    if (auto file = base / theme / directory.path / (name_ + "." + extension); isRegularFile(file))
                        candidates.emplace_back(directory.sizeDistance(wantedIconSize, 1), std::move(file));
        std::ranges::stable_sort(candidates, {}, &std::pair<int, fsys::path>::first);
        for (const auto& [distance, file] : candidates)
            if (auto found = loadIcon(file, decoding_)) return found;
        return std::nullopt;
    }

    std::vector<fsys::path> bases_;
    std::string name_;
    const IconDecoding& decoding_;
    std::map<std::string, std::optional<desktop::IconThemeIndex>> indexes_;
};

}  // namespace

std::optional<std::optional<FoundIcon>> IconPictures::find(const Key& key) {
    std::lock_guard hold(lock_);
    auto found = kept_.find(key);
    if (found == kept_.end()) return std::nullopt;
    found->second.used = true;
    return found->second.picture;
}

void IconPictures::keep(const Key& key, std::optional<FoundIcon> picture) {
    std::lock_guard hold(lock_);
    kept_.insert_or_assign(key, Kept{std::move(picture), true});
}

void IconPictures::beginSync() {
    std::lock_guard hold(lock_);
    for (auto& [key, kept] : kept_) kept.used = false;
}

void IconPictures::endSync() {
    std::lock_guard hold(lock_);
    std::erase_if(kept_, [](const auto& entry) { return !entry.second.used; });
}

std::optional<FoundIcon> findEntryIcon(std::string_view icon, const SystemPaths& paths,
                                       const std::vector<fsys::path>& dataFolders, const IconDecoding& decoding,
                                       std::string_view theme) {
    if (icon.empty()) return std::nullopt;
    // An absolute path names a file of this machine, as the entry's program would open it.
    if (icon.starts_with('/')) return loadIcon(fsys::path(icon), decoding);
    std::string name(icon);
    if (auto extension = lowerExtension(name); extension == "png" || extension == "svg" || extension == "xpm")
        name.erase(name.size() - extension.size() - 1);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;

    std::vector<fsys::path> bases;
    for (const auto& dataFolder : dataFolders) bases.push_back(paths.resolve((dataFolder / "icons").string()));
    if (auto found = ThemeLookup(bases, name, decoding).find(theme)) return found;
    for (const auto& dataFolder : dataFolders)
        for (const char* extension : extensions)
            if (auto file = paths.resolve((dataFolder / "pixmaps").string()) / (name + "." + extension); isRegularFile(file))
                if (auto found = loadIcon(file, decoding)) return found;
    return std::nullopt;
}

}  // namespace velmar::helper
