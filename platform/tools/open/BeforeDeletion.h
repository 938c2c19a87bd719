#pragma once

#include <filesystem>
#include <string>

namespace velmar::tools {

// "open --before-deletion CLONE-BUNDLE CLONE-NAME", which the daemon runs as the user before it
// deletes a clone that does not run: what the clone's old data holds of the user's goes back
// (under a name saying `cloneName` where the user's own is taken), the empty places an earlier
// build's start left in the home go, and so do the clone's runtime and temporary folders. What
// could not go back is named on the output, one a line, with the status `userEntriesLeftStatus`:
// the clone is not deleted then. A record of the clone's data it reads that is no file (a FIFO
// or a device put in its place) is named on the output with the status `unreadableEntryStatus`,
// never read. Its status.
int beforeDeletion(const std::filesystem::path& bundle, const std::string& cloneName);

}  // namespace velmar::tools
