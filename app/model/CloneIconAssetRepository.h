#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"
#include "platform/values/Uuid.h"

// The pictures of clones with a custom icon, as PNG files in one folder. A clone record
// names its picture by asset name: "<uuid>.png" for a committed file in the folder,
// ".pending/<uuid>.png" for one staged while an operation is in flight.
namespace velmar::app {

enum class CloneIconAssetRepositoryError { invalidAssetName };

// The repository's own error, or the file system's as it came.
using CloneIconAssetError = std::variant<CloneIconAssetRepositoryError, Error>;

struct CloneIconAssetSize {
    std::string path;
    std::uint64_t byteCount = 0;

    bool operator==(const CloneIconAssetSize&) const = default;
};

// Holds nothing but its folder: everything it knows is on disk. Names it makes use the
// UUID's text in lower case; names it accepts may use either case in the UUID and the
// extension. Every other name is refused before any file is touched.
struct CloneIconAssetRepository {
    std::filesystem::path rootURL;

    // "<uuid>.png" in either letter case; nothing else (no folders, no other extension).
    static bool isValidAssetFileName(std::string_view fileName);
    // The committed picture's name for a clone: "<uuid>.png", the UUID in lower case.
    static std::string assetFileName(const Uuid& id);

    Expected<std::filesystem::path, CloneIconAssetError> assetURL(std::string_view assetName) const;
    // Writes the picture as ".pending/<uuid>.png", replacing an earlier one of that name,
    // and gives that name. The folders are created as needed.
    Expected<std::string, CloneIconAssetError> stagePendingAsset(const Bytes& pngData, const Uuid& id) const;
    // Moves a staged picture to "<uuid>.png" and gives that name. Not rolled back: when the
    // staged file cannot be removed afterwards, both files stay and the error is given.
    Expected<std::string, CloneIconAssetError> promotePendingAsset(std::string_view stagedName, const Uuid& id) const;
    // The file's path and size; a missing file is an error.
    Expected<CloneIconAssetSize, CloneIconAssetError> assetByteCount(std::string_view assetName) const;
    // Removing a file that is not there succeeds.
    Expected<void, CloneIconAssetError> removeAssetIfPresent(std::string_view assetName) const;
};

}  // namespace velmar::app
