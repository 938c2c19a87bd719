/*
 * Turns asset names into paths below rootURL and carries pictures from a staged file to a
 * committed one. Each operation on a file gets its path from assetURL, which checks the name
 * before the disk is touched. stagePendingAsset returns the name that promotePendingAsset takes,
 * while measuring and removing accept either kind of name. A failing step ends the operation with
 * its error.
 */
#include "app/model/CloneIconAssetRepository.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

#include "app/model/AtomicFileReplacer.h"
#include "platform/fs/FileOps.h"
#include "platform/values/Try.h"

namespace velmar::app {

namespace {

constexpr std::string_view pendingFolder = ".pending";
constexpr std::string_view pendingPrefix = ".pending/";

Unexpected<CloneIconAssetError> invalidName() {
    return unexpected(CloneIconAssetError(CloneIconAssetRepositoryError::invalidAssetName));
}

Unexpected<CloneIconAssetError> fileSystemError(Error error) { return unexpected(CloneIconAssetError(std::move(error))); }

// Splits at each slash and keeps empty pieces, so "a//b" gives "a", "" and "b", and a stray slash
// makes assetURL refuse the name. An empty name gives one empty piece; the result therefore has a
// first element in every case.
std::vector<std::string_view> pieces(std::string_view name) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto slash = name.find('/');
        parts.push_back(name.substr(0, slash));
        if (slash == std::string_view::npos) return parts;
        name.remove_prefix(slash + 1);
    }
}

Expected<void, CloneIconAssetError> createFolder(const std::filesystem::path& folder) {
    std::error_code error;
    // With an error code this overload reports failure without throwing, and a folder that already
    // exists is no error.
    std::filesystem::create_directories(folder, error);
    if (error) return fileSystemError(fs::systemError(error.value()));
    return {};
}

Expected<void, CloneIconAssetError> writeAtomically(const std::filesystem::path& path, const Bytes& data) {
    auto written = AtomicFileReplacer().replace(
        path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!written) return fileSystemError(written.error());
    return {};
}

}  // namespace

std::string CloneIconAssetRepository::assetFileName(const Uuid& id) {
    std::string name = id.text();
    // The character is taken as unsigned because tolower is undefined for negative values other
    // than EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name + ".png";
}

bool CloneIconAssetRepository::isValidAssetFileName(std::string_view fileName) {
    // The last dot splits the name, so in "a.b.png" the part "a.b" would have to be a UUID. A dot
    // in first place leaves no UUID at all.
    auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string extension(fileName.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return extension == "png" && Uuid::parse(fileName.substr(0, dot)).has_value();
}

Expected<std::filesystem::path, CloneIconAssetError> CloneIconAssetRepository::assetURL(std::string_view assetName) const {
    auto parts = pieces(assetName);
    if (parts.size() == 1 && isValidAssetFileName(parts[0])) return rootURL / parts[0];
    // The folder must match exactly, letter case included, and a ".." piece fits neither place, so
    // a path cannot climb out of rootURL.
    if (parts.size() == 2 && parts[0] == pendingFolder && isValidAssetFileName(parts[1]))
        return rootURL / pendingFolder / parts[1];
    return invalidName();
}

Expected<std::string, CloneIconAssetError> CloneIconAssetRepository::stagePendingAsset(const Bytes& pngData,
                                                                                      const Uuid& id) const {
    std::string name = std::string(pendingPrefix) + assetFileName(id);
    auto url = VELMAR_TRY(assetURL(name));
    // The parent is the pending folder; creating it creates rootURL as well when that is missing.
    VELMAR_TRY(createFolder(url.parent_path()));
    VELMAR_TRY(writeAtomically(url, pngData));
    return name;
}

Expected<std::string, CloneIconAssetError> CloneIconAssetRepository::promotePendingAsset(std::string_view stagedName,
                                                                                        const Uuid& id) const {
    // assetURL alone would also accept a committed name. Promoting "<uuid>.png" to the same UUID
    // would then write the file and unlink it straight afterwards.
    if (!stagedName.starts_with(pendingPrefix)) return invalidName();
    auto staged = VELMAR_TRY(assetURL(stagedName));
    std::string name = assetFileName(id);
    auto committed = VELMAR_TRY(assetURL(name));
    auto data = fs::readFile(staged);
    if (!data) return fileSystemError(data.error());
    VELMAR_TRY(createFolder(rootURL));
    // The staged file is removed only after the committed one is written, so a failure up to here
    // leaves the staged picture in place.
    VELMAR_TRY(writeAtomically(committed, *data));
    if (::unlink(staged.c_str()) != 0) return fileSystemError(fs::systemError(errno));
    return name;
}

Expected<CloneIconAssetSize, CloneIconAssetError> CloneIconAssetRepository::assetByteCount(
    std::string_view assetName) const {
    auto url = VELMAR_TRY(assetURL(assetName));
    struct stat status {};
    // A symbolic link is not followed: the size is that of the link itself.
    if (::lstat(url.c_str(), &status) != 0) return fileSystemError(fs::systemError(errno));
    return CloneIconAssetSize{url.string(), static_cast<std::uint64_t>(status.st_size)};
}

Expected<void, CloneIconAssetError> CloneIconAssetRepository::removeAssetIfPresent(std::string_view assetName) const {
    auto url = VELMAR_TRY(assetURL(assetName));
    // ENOENT also covers a folder that does not exist yet.
    if (::unlink(url.c_str()) != 0 && errno != ENOENT) return fileSystemError(fs::systemError(errno));
    return {};
}

}  // namespace velmar::app
