#include "helper/cloneengine/BackgroundFlush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs/UniqueFd.h"
#include "platform/fs/FileOps.h"

namespace velmar::helper {

EngineResult<BackgroundFlush> BackgroundFlush::start(int folderFd, const char* name) {
    fs::UniqueFd file(::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return unexpected(unexpectedFailure(Error{std::string(name) + ": " + fs::systemError(errno).message, errno}));
    BackgroundFlush flush;
    flush.name_ = name;
    flush.flushed_ = std::async(std::launch::async, [fd = std::move(file)] {
        return ::fsync(fd.get()) == 0 ? 0 : errno;
    });
    return flush;
}

EngineResult<void> BackgroundFlush::wait() {
    if (!flushed_.valid()) return {};
    const int error = flushed_.get();
    if (error != 0) return unexpected(unexpectedFailure(Error{std::string(name_) + ": " + fs::systemError(error).message, error}));
    return {};
}

}  // namespace velmar::helper
