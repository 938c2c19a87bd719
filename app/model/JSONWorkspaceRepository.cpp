/*
 * Loads, saves and sets aside the single state file at fileURL_. A load checks the size, reads
 * under the same limit and passes the bytes to a decoder that picks the schema and migrates older
 * ones to version 5. A read failure is remembered in unreadableFile_ and blocks saves until a
 * later load gets past reading or the file is moved aside. A save encodes into a kept buffer,
 * measures it and then hands it to the replacer. Nothing here locks, so calls that change one
 * object must not overlap.
 */
#include "app/model/JSONWorkspaceRepository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <string_view>
#include <system_error>

#include "app/model/UserFolders.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/UniqueFd.h"
#include "platform/values/CanonicalJson.h"
#include "platform/values/Try.h"

namespace velmar::app {

namespace {

using LoadResult = Expected<std::optional<PersistedStateV5>, WorkspaceRepositoryError>;

// ENOTDIR means that a parent in the path is not a folder, so the file cannot exist there either.
// Both codes count as "no state yet" rather than as a failure.
bool isAbsence(int errorNumber) { return errorNumber == ENOENT || errorNumber == ENOTDIR; }

// Chooses the shape by "schemaVersion" and carries the document forward. Versions outside
// 1 to 5 are refused before the rest is looked at.
LoadResult decodeState(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return unexpected(WorkspaceRepositoryError::corruptData());
    try {
        const json::Json& document = *parsed;
        // A document with version 6 or 0 lands in the default branch and reports that number,
        // which tells a file of an unknown schema apart from a damaged one.
        switch (auto version = json::readInteger<std::int64_t>(document, "schemaVersion")) {
            case 1: return PersistedStateV1::fromJson(document).migratedToCurrent();
            case 2: return PersistedStateV2::fromJson(document).migratedToCurrent();
            case 3: return PersistedStateV3::fromJson(document).migratedToCurrent();
            case 4: return PersistedStateV4::fromJson(document).migratedToCurrent();
            case 5: return PersistedStateV5::fromJson(document);
            default: return unexpected(WorkspaceRepositoryError::unsupportedSchema(version));
        }
    } catch (const json::FieldError&) {
        // A field that a reader refuses makes the whole document corrupt; no partly filled state
        // is returned.
        return unexpected(WorkspaceRepositoryError::corruptData());
    } catch (const json::Json::exception&) {
        return unexpected(WorkspaceRepositoryError::corruptData());
    }
}

}  // namespace

std::filesystem::path JSONWorkspaceRepository::defaultFileURL() {
    return velmarApplicationSupportFolder() / "state-v1.json";
}

JSONWorkspaceRepository::JSONWorkspaceRepository(std::filesystem::path fileURL, std::int64_t maximumStateByteCount,
                                                 std::shared_ptr<FileWriting> writing,
                                                 std::function<Timestamp()> clock)
    : fileURL_(std::move(fileURL)),
      maximumStateByteCount_(maximumStateByteCount),
      replacer_(std::move(writing)),
      clock_(std::move(clock)) {}

LoadResult JSONWorkspaceRepository::readState() const {
    struct stat status {};
    if (::stat(fileURL_.c_str(), &status) != 0) {
        // No file is a successful load with an empty optional, so a first start is not mistaken
        // for an error.
        if (isAbsence(errno)) return std::optional<PersistedStateV5>();
        return unexpected(WorkspaceRepositoryError::unreadable(errno));
    }
    // The size decides before any of the content is read.
    if (status.st_size > maximumStateByteCount_) return unexpected(WorkspaceRepositoryError::stateTooLarge());
    // O_NONBLOCK keeps the open from waiting for a writer if the path names a FIFO; it makes no
    // difference for a regular file.
    fs::UniqueFd fd(::open(fileURL_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return unexpected(WorkspaceRepositoryError::unreadable(errno));
    // The limit holds again while reading, for a file that grew since. The size found is
    // the first guess: a state file of some hundred clones is read in one go, not doubled into.
    auto content = fs::readToEnd(fd.get(), static_cast<std::uint64_t>(maximumStateByteCount_),
                                 static_cast<std::uint64_t>(std::max<off_t>(status.st_size, 0)));
    if (!content) {
        // EFBIG from the read is reported as the same error as the size check above, so callers
        // see one kind for both.
        if (content.error().systemCode == EFBIG) return unexpected(WorkspaceRepositoryError::stateTooLarge());
        return unexpected(WorkspaceRepositoryError::unreadable(content.error().systemCode));
    }
    return decodeState(std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
}

LoadResult JSONWorkspaceRepository::load() {
    auto result = readState();
    // Only the unreadable kind is kept. An absent, corrupt, oversized or unsupported file clears
    // the field just as a good one does.
    if (!result && result.error().kind == WorkspaceRepositoryError::Kind::unreadable)
        unreadableFile_ = result.error();
    else
        unreadableFile_.reset();
    return result;
}

Expected<void, WorkspaceSaveError> JSONWorkspaceRepository::save(const PersistedStateV5& state) {
    if (state.schemaVersion != PersistedStateV5::currentSchemaVersion)
        return unexpected(WorkspaceSaveError(WorkspaceRepositoryError::unsupportedSchema(state.schemaVersion)));
    // A file that cannot be read is never replaced: what it holds would be lost for good.
    if (unreadableFile_) return unexpected(WorkspaceSaveError(*unreadableFile_));
    // This open is just a probe, closed again when the if statement ends. It catches a file that
    // became unreadable since the last load, or a save with no load before it; an absent file
    // passes.
    if (fs::UniqueFd existing(::open(fileURL_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        !existing && !isAbsence(errno))
        return unexpected(WorkspaceSaveError(WorkspaceRepositoryError::unreadable(errno)));

    // A bare file name has no parent path, so there is no folder to create.
    if (fileURL_.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(fileURL_.parent_path(), error);
        if (error) return unexpected(WorkspaceSaveError(fs::systemError(error.value())));
    }
    // The text is complete and measured before the replacer runs, so an encoding failure or an
    // oversized state leaves the existing file as it was.
    VELMAR_TRY(writePrettyRecordText(state, encoding_));
    if (static_cast<std::int64_t>(encoding_.size()) > maximumStateByteCount_)
        return unexpected(WorkspaceSaveError(WorkspaceRepositoryError::stateTooLarge()));
    VELMAR_TRY(replacer_.replace(fileURL_, encoding_));
    return {};
}

Expected<std::optional<std::filesystem::path>> JSONWorkspaceRepository::quarantineCorruptFile() {
    struct stat status {};
    if (::stat(fileURL_.c_str(), &status) != 0) {
        if (isAbsence(errno)) return std::optional<std::filesystem::path>();
        return unexpected(fs::systemError(errno));
    }
    // Whole seconds, the fraction dropped.
    auto seconds = static_cast<std::int64_t>(std::trunc(clock_().unixSeconds()));
    auto aside = fileURL_.parent_path() /
                 (fileURL_.stem().string() + ".corrupt-" + std::to_string(seconds) + ".json");
    // If that name is already taken, as after another quarantine in the same second, the rename
    // fails and the state file stays where it is.
    VELMAR_TRY(fs::renameNoReplaceAt(AT_FDCWD, fileURL_, AT_FDCWD, aside));
    // Cleared only after the rename succeeded: the path is free now, so a save no longer risks the
    // old content.
    unreadableFile_.reset();
    return std::optional<std::filesystem::path>(aside);
}

}  // namespace velmar::app
