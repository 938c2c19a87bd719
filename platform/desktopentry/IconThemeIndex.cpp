/*
 * Parses an icon theme's index into the themes it inherits and the folders it lists, and tells for
 * each folder whether it serves a wanted icon size or how far it is from it. parse first gathers
 * every group of the text, then looks up the groups the main one lists, so their order in the file
 * does not matter. A listed folder with no group, an unfit path or no valid size is skipped; only
 * a missing main group makes parsing fail.
 */
#include "platform/desktopentry/IconThemeIndex.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>

#include "platform/desktopentry/DesktopEntryFile.h"

namespace velmar::desktop {

namespace {

using Group = std::map<std::string, std::string, std::less<>>;

// Carriage returns go too, so lines ending in CR LF read like those ending in LF.
std::string_view trimmed(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The items of a ","-separated list, trimmed, empty ones left out.
std::vector<std::string> commaList(std::string_view text) {
    std::vector<std::string> items;
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        if (auto item = trimmed(text.substr(start, end - start)); !item.empty()) items.emplace_back(item);
        start = end + 1;
    }
    return items;
}

// The whole text must be a number within the range: "48px" gives none, and a value out of range is
// refused rather than clamped.
std::optional<int> number(const Group& group, std::string_view key, int smallest, int largest) {
    auto found = group.find(key);
    if (found == group.end()) return std::nullopt;
    const auto text = trimmed(found->second);
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < smallest || value > largest)
        return std::nullopt;
    return value;
}

// A folder of the theme: relative, without "." or ".." or an empty part.
bool isThemeFolder(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    // Running up to and including the end makes a trailing slash count: "48x48/" has an empty last
    // part and is refused.
    for (std::size_t start = 0; start <= path.size();) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

std::optional<IconThemeDirectory> directoryOf(const std::string& path, const Group& group) {
    // Size alone is required, as the bounds below fall back on it.
    auto size = number(group, "Size", 1, largestIconSize);
    if (!size) return std::nullopt;
    IconThemeDirectory directory;
    directory.path = path;
    directory.size = *size;
    directory.scale = number(group, "Scale", 1, largestIconScale).value_or(1);
    // A missing, malformed or out-of-range value takes its default: with Size 48 and nothing else
    // valid, both bounds are 48, the scale 1 and the threshold 2.
    directory.minSize = number(group, "MinSize", 1, largestIconSize).value_or(*size);
    directory.maxSize = number(group, "MaxSize", 1, largestIconSize).value_or(*size);
    directory.threshold = number(group, "Threshold", 0, largestIconSize).value_or(2);
    // A type that is absent or not one of these two names leaves the directory's initial type in
    // place.
    if (auto type = group.find("Type"); type != group.end()) {
        const auto name = trimmed(type->second);
        if (name == "Fixed") directory.type = IconThemeDirectory::Type::fixed;
        else if (name == "Scalable") directory.type = IconThemeDirectory::Type::scalable;
    }
    return directory;
}

}  // namespace

// Scales must be equal and sizes are compared unscaled. A threshold folder of size 48 and
// threshold 2 takes 46 to 50.
bool IconThemeDirectory::matchesSize(int wantedSize, int wantedScale) const {
    if (scale != wantedScale) return false;
    switch (type) {
    case Type::fixed: return size == wantedSize;
    case Type::scalable: return minSize <= wantedSize && wantedSize <= maxSize;
    case Type::threshold: return size - threshold <= wantedSize && wantedSize <= size + threshold;
    }
    return false;
}

int IconThemeDirectory::sizeDistance(int wantedSize, int wantedScale) const {
    // Distances are in real pixels, size times scale. Size 24 at scale 2 wants 48, so a fixed
    // folder of 48 at scale 1 has distance 0 although matchesSize refuses it.
    const int wanted = wantedSize * wantedScale;
    // Zero within the bounds, else the gap to the nearer one: bounds 16 to 32 at scale 1 are 16
    // away from a wanted 48.
    auto outside = [&](int smallest, int largest) {
        if (wanted < smallest * scale) return smallest * scale - wanted;
        if (wanted > largest * scale) return wanted - largest * scale;
        return 0;
    };
    switch (type) {
    case Type::fixed: return std::abs(size * scale - wanted);
    case Type::scalable: return outside(minSize, maxSize);
    case Type::threshold: return outside(size - threshold, size + threshold);
    }
    return 0;
}

Expected<IconThemeIndex> IconThemeIndex::parse(std::string_view text) {
    std::map<std::string, Group, std::less<>> groups;
    // Points into the map, whose elements stay in place while other groups are added.
    Group* current = nullptr;
    for (std::size_t start = 0; start < text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const auto line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // A header without its closing bracket clears the current group, so the keys after it
            // are dropped instead of landing in the group before. A group that appears twice is
            // continued.
            current = line.back() == ']' ? &groups[std::string(line.substr(1, line.size() - 2))] : nullptr;
            continue;
        }
        const auto equals = line.find('=');
        if (!current || equals == std::string_view::npos) continue;
        // The first value of a key given twice stands.
        current->emplace(std::string(trimmed(line.substr(0, equals))),
                         unescapeDesktopValue(trimmed(line.substr(equals + 1))));
    }
    auto theme = groups.find("Icon Theme");
    if (theme == groups.end()) return failure("no \"Icon Theme\" group");

    IconThemeIndex index;
    const auto& main = theme->second;
    // Names with a slash, "." and ".." are passed over, as they cannot name a single theme folder;
    // they do not count towards the limit.
    if (auto inherits = main.find("Inherits"); inherits != main.end())
        for (auto& name : commaList(inherits->second))
            if (index.inherits.size() < maximumInheritedThemes && name.find('/') == std::string::npos && name != "." &&
                name != "..")
                index.inherits.push_back(std::move(name));
    std::vector<std::string> listed;
    // Scaled folders follow the plain ones, so they are the first to be cut when the limit is
    // reached.
    for (const char* key : {"Directories", "ScaledDirectories"})
        if (auto found = main.find(key); found != main.end())
            for (auto& path : commaList(found->second)) listed.push_back(std::move(path));
    for (const auto& path : listed) {
        // The limit counts folders kept, not listed: skipped ones use up no place.
        if (index.directories.size() == maximumThemeDirectories) break;
        auto group = groups.find(path);
        if (group == groups.end() || !isThemeFolder(path)) continue;
        if (auto directory = directoryOf(path, group->second)) index.directories.push_back(std::move(*directory));
    }
    return index;
}

}  // namespace velmar::desktop
