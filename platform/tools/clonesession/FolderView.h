#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/values/Expected.h"

namespace velmar::tools {

// Makes a folder of the user's alone (0700) where it is missing.
Status makePrivateFolder(const std::filesystem::path& folder);

// A link at `link` to `target`, unless the name is taken (by a link or anything else) or the
// target is missing.
void linkIfMissing(const std::filesystem::path& link, const std::filesystem::path& target);

// A folder that shows the entries of another through links of its own: the clone's home showing
// the user's. Whatever else the view holds (what the clone made itself) is the view's.
struct FolderView {
    std::filesystem::path view;
    std::filesystem::path source;

    // Links in every entry of the source that `keepsOwn` does not take and the view does not
    // hold, and removes the view's links to entries of the source that are gone or that
    // `keepsOwn` now takes. Only links that name an entry of the source are ever removed.
    void refresh(const std::function<bool(const std::string&)>& keepsOwn) const;

    // Moves the view's own visible entries (neither links nor names beginning with ".") into
    // the source where the name is free there and one file system holds both, each replaced
    // by a link to where it went; the rest stay.
    void returnVisibleEntries() const;
};

}  // namespace velmar::tools
