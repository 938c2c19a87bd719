#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "helper/applicationsync/IconLookup.h"
#include "helper/applicationsync/SystemDesktopEntries.h"
#include "platform/desktopentry/ProgramSearch.h"
#include "platform/image/ConfinedDecoder.h"
#include "platform/system/SystemPaths.h"
#include "platform/values/Expected.h"

namespace velmar::helper {

// What one sync did.
struct ApplicationSyncReport {
    int added = 0;
    int updated = 0;
    int removed = 0;
    int unchanged = 0;

    bool operator==(const ApplicationSyncReport&) const = default;
};

// Keeps "/Applications" in step with the system's desktop entries: each qualifying entry has
// a bundle there made from it, and a bundle made from an entry that no longer qualifies goes.
// It adds, replaces and removes only bundles that carry the generated key; a name held by any
// other bundle is never taken. Runs as root; everything below "/Applications" is done through
// the folder's descriptor (opened from "/" through root's folders), a bundle written in a
// hidden staging folder there and renamed into place whole. One sync at a time, daemon or
// maintainer script, by a lock on the folder.
class DesktopApplicationSync {
public:
    struct Options {
        SystemPaths paths;
        DesktopDataFolders dataFolders;
        // Our programs that run an entry and that decode icons (the logical tool paths are
        // placed by `SystemTools`).
        std::filesystem::path runnerProgram;
        std::filesystem::path imageDecoder;
        std::function<void(std::string_view)> log;
        // What the decoding of one icon may spend.
        image::DecoderLimits decoderLimits{};
        // How a sync's icons are decoded; none: by one confined child of `imageDecoder` for the
        // whole sync, which takes the icons one after another.
        std::function<std::unique_ptr<image::PictureDecoding>()> pictureDecoding{};
        // The pictures made by earlier syncs with these options (their copies share them).
        std::shared_ptr<IconPictures> iconPictures = std::make_shared<IconPictures>();
        // Where entries' programs and the terminal emulator are looked for on this machine.
        std::vector<std::filesystem::path> programFolders = desktop::standardProgramFolders();
        // The icon theme taken as the current one.
        std::string iconTheme = defaultIconTheme;
    };

    explicit DesktopApplicationSync(Options options);

    // Fails without changing anything when the runner cannot be read or the folder cannot
    // be opened; a bundle that cannot be written is logged and left as it was.
    Expected<ApplicationSyncReport> run() const;

private:
    Options options_;
};

// The staging folders of the sync start with this; one left by an interrupted sync is removed.
inline constexpr char syncStagingPrefix[] = ".velmar-sync-";

}  // namespace velmar::helper
