#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/AtomicFileReplacer.h"
#include "app/model/WorkspaceRepository.h"
#include "platform/values/Timestamp.h"

namespace velmar::app {

// The state file as pretty-printed JSON with sorted members: schemas 1 to 5 read (older
// ones carried forward in memory and rewritten by the next save), schema 5 written by
// atomic replacement, both under a size limit.
class JSONWorkspaceRepository final : public WorkspaceRepository {
public:
    static constexpr std::int64_t defaultMaximumStateByteCount = 67'108'864;

    // "Velmar/state-v1.json" in the user's Application Support folder, or in the temporary
    // folder when the user has none. The "v1" is not the schema version. Creates nothing.
    static std::filesystem::path defaultFileURL();

    explicit JSONWorkspaceRepository(std::filesystem::path fileURL,
                                     std::int64_t maximumStateByteCount = defaultMaximumStateByteCount,
                                     std::shared_ptr<FileWriting> writing = std::make_shared<SystemFileWriting>(),
                                     std::function<Timestamp()> clock = Timestamp::now);

    const std::filesystem::path& fileURL() const { return fileURL_; }
    std::int64_t maximumStateByteCount() const { return maximumStateByteCount_; }

    Expected<std::optional<PersistedStateV5>, WorkspaceRepositoryError> load() override;
    Expected<void, WorkspaceSaveError> save(const PersistedStateV5& state) override;
    // The new name is the file's name without its extension, ".corrupt-", the whole seconds
    // since 1970 and ".json"; an existing file of that name is never replaced.
    Expected<std::optional<std::filesystem::path>> quarantineCorruptFile() override;

private:
    Expected<std::optional<PersistedStateV5>, WorkspaceRepositoryError> readState() const;

    std::filesystem::path fileURL_;
    std::int64_t maximumStateByteCount_;
    AtomicFileReplacer replacer_;
    std::function<Timestamp()> clock_;
    // Set while the last load found a file it could not read: the store then holds an empty
    // state, and a save would replace the user's file with it.
    std::optional<WorkspaceRepositoryError> unreadableFile_;
    // The text of the last save, kept so that the next one writes into memory that is
    // already there instead of faulting in megabytes of fresh pages.
    std::string encoding_;
};

}  // namespace velmar::app
