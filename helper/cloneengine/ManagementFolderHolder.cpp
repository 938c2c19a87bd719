#include "helper/cloneengine/ManagementFolderHolder.h"

#include "platform/fs/FileOps.h"
#include "platform/process/RunningJob.h"

namespace velmar::helper {

namespace {

constexpr char holderAttribute[] = "com.ostry.velma.holder";

}  // namespace

void markManagementFolderHeld(int folderFd, const SystemPaths& paths) {
    // Not a failure of the operation that took the folder: without a mark the folder is
    // handed back by whichever daemon's removal comes first, as before marks existed.
    (void)fs::setAttribute(folderFd, holderAttribute, bytesOf(paths.root().string()));
}

bool isHeldByAnotherRunningDaemon(int folderFd, const SystemPaths& own, std::string_view jobLabel) {
    auto mark = fs::findAttribute(folderFd, holderAttribute);
    if (!mark || !*mark) return false;
    const std::filesystem::path root(textOf(**mark));
    if (!root.is_absolute() || root.lexically_normal() == own.root().lexically_normal()) return false;
    auto running = process::runningJob(SystemPaths(root.lexically_normal()), jobLabel);
    // A pid file that cannot be trusted names no daemon.
    return running && running->has_value();
}

}  // namespace velmar::helper
