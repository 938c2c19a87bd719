#pragma once

#include <cstdint>
#include <string>

#include "app/model/InterfaceSettings.h"
#include "app/model/Localization.h"

namespace velmar::app {

// A size as the file managers write it: decimal units (1000 bytes to a kilobyte), "0 bytes"
// for nothing, whole kilobytes, one decimal for megabytes and two for larger units,
// trailing zeros dropped. The words and unit names come from the tables of `language`. A count past the
// largest signed 64-bit value is written as that value.
std::string byteCountText(std::uint64_t byteCount, const Localization& localization, AppLanguage language);

}  // namespace velmar::app
