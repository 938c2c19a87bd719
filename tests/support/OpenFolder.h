#pragma once

#include <fcntl.h>

#include <filesystem>

#include "platform/fs/UniqueFd.h"

namespace velmar::testing {

// A folder opened to work beneath it, as the code under test is given one; invalid when it
// cannot be opened.
inline fs::UniqueFd openFolder(const std::filesystem::path& path) {
    return fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace velmar::testing
