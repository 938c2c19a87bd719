#pragma once

#include <string_view>

#include "platform/system/SystemPaths.h"

// Which daemon holds a folder it took in a user's home. A machine may run more than one daemon
// (the installed one, and one on a local root for a developer's run), each taking the same
// users' folders; the last to take a folder marks it with its system root, so that the
// removal of one never hands back a folder another still works in.
namespace velmar::helper {

// Marks a folder this daemon (of `paths`) has just made root's. Best effort: a file system
// without extended attributes keeps no mark, and the folder counts as every daemon's.
void markManagementFolderHeld(int folderFd, const SystemPaths& paths);

// Whether the folder's mark names the root of another daemon than the one of `own`, and that
// daemon (its job `jobLabel`) runs: its pid file names a live process that wrote it.
bool isHeldByAnotherRunningDaemon(int folderFd, const SystemPaths& own, std::string_view jobLabel);

}  // namespace velmar::helper
