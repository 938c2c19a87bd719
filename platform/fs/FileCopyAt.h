#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "platform/values/Expected.h"

namespace velmar::fs {

// Copies an open regular file into an open folder under `name`: the bytes go kernel to kernel
// (copy_file_range, read and write where the two file systems refuse it) into a temporary
// file beside the target, which takes the mode and then the name (a link there is replaced,
// never followed). A source larger than `maximumSize` fails with EFBIG before anything is
// written; one that shrinks while it is copied fails with EIO and leaves nothing behind.
Status copyFileAtomicallyAt(int sourceFd, int folderFd, std::string_view name, mode_t mode,
                            std::uint64_t maximumSize);

}  // namespace velmar::fs
