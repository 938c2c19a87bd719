#pragma once

#include <filesystem>
#include <string>

#include "helper/shared/EngineResult.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/UniqueFd.h"

// A new bundle for a clone, made as "<holder>/Clone.app" inside a folder beside "Clone.app"
// that only the daemon can enter, so the user who owns the clone folder cannot redirect the
// daemon's work on it. It is put in place by one atomic exchange with "Clone.app"; afterwards
// the holder keeps the previous bundle until the operation is done with it.
namespace velmar::helper {

// Makes `name` in the open folder as a folder only the daemon can enter (its own, mode 0700,
// empty: a folder the user slipped in under that name fails) and opens it.
EngineResult<fs::UniqueFd> makeDaemonOnlyFolder(int parentFd, const std::string& name);

class ReplacementBundle {
public:
    // Removes what a former run left under `holderName` in the clone folder and makes the
    // holder afresh, empty, the daemon's, mode 0700.
    EngineResult<void> open(int cloneFolderFd, std::string holderName);

    // The bundle inside the holder, through the holder's descriptor.
    std::filesystem::path bundle() const;

    // Exchanges the prepared bundle with "Clone.app", which must still be `installed`, and
    // marks the new bundle as modified now.
    EngineResult<void> exchange(const fs::FileIdentity& installed);
    // Puts the previous bundle back when it was exchanged and still is in the holder.
    EngineResult<void> exchangeBack();
    bool isExchanged() const { return exchanged_; }

    // Removes the holder with whatever it holds; errors are ignored.
    void remove();

private:
    int cloneFolderFd_ = -1;
    std::string holderName_;
    fs::UniqueFd holderFd_;
    bool exchanged_ = false;
};

}  // namespace velmar::helper
