#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"

// Where a clone's data may lie: the user's Library and the user's own folders below the
// Darwin folders root. Entries there are looked at from one of the two roots, one folder at a
// time without following a link, never by a path the user could redirect.
namespace velmar::helper {

// What a look at one path found.
struct CloneDataEntry {
    enum class Outcome {
        found,         // `parent` holds `name`, whose status is `status`
        missing,       // the entry, or a folder on the way, is not there (or is no folder)
        linkOnTheWay,  // a folder on the way is a link: the entry is outside the verified tree
        outside,       // the path lies within neither root
        invalidName,   // a component is no single name (`component`)
        failed,        // a call failed with `errorNumber`
    };
    Outcome outcome = Outcome::missing;
    fs::UniqueFd parent;
    std::string name;
    fs::FileStatus status;
    std::string component;
    int errorNumber = 0;
};

class CloneDataArea {
public:
    CloneDataArea(std::filesystem::path homeDirectory, std::filesystem::path darwinFoldersRoot);

    const std::filesystem::path& homeDirectory() const { return homeDirectory_; }
    const std::filesystem::path& libraryDirectory() const { return libraryDirectory_; }
    const std::filesystem::path& darwinFoldersRoot() const { return darwinFoldersRoot_; }

    // The standardized path equals or lies below the Library or the Darwin folders root.
    bool contains(const std::filesystem::path& path) const;

    // The entry at an absolute path within the area, its status read without following it.
    CloneDataEntry lookUp(const std::filesystem::path& path) const;

    // A folder within the area, opened; none when it cannot be reached without a link.
    std::optional<fs::UniqueFd> openFolder(const std::filesystem::path& path) const;

    // The root that holds a path and the components below it: the home folder (the Library
    // lies in it) or the Darwin folders root; none for a path outside the area.
    struct Anchored {
        std::filesystem::path root;
        std::vector<std::string> components;
    };
    std::optional<Anchored> anchor(const std::filesystem::path& path) const;

private:
    std::optional<fs::UniqueFd> openRoot(const std::filesystem::path& root) const;

    std::filesystem::path homeDirectory_;
    std::filesystem::path libraryDirectory_;
    std::filesystem::path darwinFoldersRoot_;
};

}  // namespace velmar::helper
