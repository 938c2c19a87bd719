#pragma once

#include "platform/fs/FolderWalk.h"

namespace velmar::fs {

// How many threads a tree walk on every core takes here: one per processor, at most eight.
unsigned treeWalkThreads();

// Visits the root folder and everything below it as `visitTree` does (folders before their
// contents, nothing followed, `sameDevice` respected, ELOOP below `maximumDepth`), with folders
// listed on up to `threads` threads. The visitor is called from several threads at once, and
// only the entries of one folder come in name order. A folder is reopened from the root by
// its path, without links and without leaving the root, so a walk holds a descriptor per
// thread however wide the tree. A folder that is no longer the one seen when it was visited
// ends the walk (ENOENT). Gives false when the visitor stopped the walk; the first failure
// on any thread ends it.
Expected<bool> visitTreeInParallel(int rootFd, WalkFlags flags, const TreeVisitor& visitor, unsigned threads,
                                   int maximumDepth = maximumTreeDepth);

}  // namespace velmar::fs
