#pragma once

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image/PictureDecoding.h"
#include "platform/system/SystemPaths.h"

namespace velmar::helper {

// An icon found for an entry, as the bundle keeps it: PNG data of our own encoding.
struct FoundIcon {
    std::string bytes;
    std::string extension;  // "png"
};

// The theme taken as the current one: root cannot know a user's, so Debian's default.
inline constexpr char defaultIconTheme[] = "Adwaita";
// The size an icon is looked up for, and the square a scalable one is rendered into.
inline constexpr int wantedIconSize = 256;

// The pictures made of icon files, by the file as it was read (device, inode, size, times) and
// how it was decoded: the daemon syncs again whenever an applications folder changes, and a file
// that has not changed since is not decoded again (nor one that gave no picture). Each sync
// forgets the files it no longer met.
class IconPictures {
public:
    struct Key {
        dev_t device;
        ino_t inode;
        std::uint64_t size;
        std::int64_t modifiedSeconds;
        std::uint32_t modifiedNanoseconds;
        std::int64_t changedSeconds;
        std::uint32_t changedNanoseconds;
        bool scalable;
        auto operator<=>(const Key&) const = default;
    };

    // What was made of the file: a picture, none (it gave none), or nothing known.
    std::optional<std::optional<FoundIcon>> find(const Key& key);
    void keep(const Key& key, std::optional<FoundIcon> picture);
    // Around one sync: what it did not ask for is forgotten at its end.
    void beginSync();
    void endSync();

private:
    struct Kept {
        std::optional<FoundIcon> picture;
        bool used;
    };
    std::mutex lock_;
    std::map<Key, Kept> kept_;
};

// How the pictures of icon files are made: never in the daemon itself. Files the decoder
// refuses, or that make it overrun its limits, are logged. With `pictures`, a file decoded
// before (and unchanged since) is not decoded again, nor one that gave no picture of its own
// fault; one the machine failed (ran out of time, was killed) is tried again at the next sync.
struct IconDecoding {
    image::PictureDecoding& decoder;
    std::function<void(std::string_view)> log;
    IconPictures* pictures = nullptr;
};

// The picture of an entry's "Icon", by the Icon Theme Specification's lookup: an absolute
// path as it is; a name in the theme, then in the themes it inherits, then in hicolor, each in
// the "icons" folder of every data folder (every context, the folders matching the wanted size
// first, then the nearest size), then in the data folders' "pixmaps". PNG and SVG files are
// taken; a file counts only when it is root's, every user could read it along its whole path
// and the confined decoder makes a picture of it that shows something (an SVG is rendered);
// the next candidate is tried otherwise. None when nothing is found.
std::optional<FoundIcon> findEntryIcon(std::string_view icon, const SystemPaths& paths,
                                       const std::vector<std::filesystem::path>& dataFolders,
                                       const IconDecoding& decoding, std::string_view theme = defaultIconTheme);

}  // namespace velmar::helper
