#pragma once

#include <filesystem>

#include "platform/values/Expected.h"

namespace velmar::tools {

// Removes the access-control lists ("system.posix_acl_access", "system.posix_acl_default")
// of an entry and, with `recursive`, of everything below it. Symbolic links are neither
// followed nor changed, the path given included, and no other volume mounted inside is
// entered. A path "/proc/self/fd/N/rest" is found beneath the inherited descriptor N without
// following any link.
Status removeAccessLists(const std::filesystem::path& path, bool recursive);

}  // namespace velmar::tools
