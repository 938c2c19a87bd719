#pragma once

#include <filesystem>
#include <vector>

#include "helper/shared/EngineResult.h"

namespace velmar::helper {

// Every piece of code below a bundle folder that carries its own signature: folders with a
// code-bundle extension ("bundle" only when it declares an executable) and object files.
// Links are never followed or taken. Standardized, without duplicates, in no defined order;
// empty when the folder cannot be read at all.
EngineResult<std::vector<std::filesystem::path>> signableCodeItems(const std::filesystem::path& bundle);

}  // namespace velmar::helper
