#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <variant>

#include "app/model/PersistedState.h"
#include "platform/values/Expected.h"

namespace velmar::app {

// The state file's own failures; the store chooses the texts.
struct WorkspaceRepositoryError {
    enum class Kind {
        unsupportedSchema,  // reading: "schemaVersion" is not 1 to 5; writing: the document's is not 5
        corruptData,        // the content is not a valid document of its schema
        stateTooLarge,      // the file, or the encoded document, is over the size limit
        unreadable,         // a file exists at the location but cannot be read (access, I/O);
                            // saving is refused until a load reads it or it is set aside
    };

    Kind kind = Kind::corruptData;
    std::int64_t schemaVersion = 0;  // unsupportedSchema: the version found
    int systemCode = 0;              // unreadable: the system's error number

    static WorkspaceRepositoryError unsupportedSchema(std::int64_t version) { return {Kind::unsupportedSchema, version}; }
    static WorkspaceRepositoryError corruptData() { return {Kind::corruptData}; }
    static WorkspaceRepositoryError stateTooLarge() { return {Kind::stateTooLarge}; }
    static WorkspaceRepositoryError unreadable(int systemCode) { return {Kind::unreadable, 0, systemCode}; }

    // The same case, with equal versions for unsupportedSchema.
    bool operator==(const WorkspaceRepositoryError& other) const {
        return kind == other.kind && (kind != Kind::unsupportedSchema || schemaVersion == other.schemaVersion);
    }
};

// A failed save: the repository's own error, or the file system's or the encoder's as it came.
using WorkspaceSaveError = std::variant<WorkspaceRepositoryError, Error>;

// Loads, saves and sets aside the state file. The store holds one and calls it on the main
// thread; every call works on the file as it is on disk at that moment.
class WorkspaceRepository {
public:
    virtual ~WorkspaceRepository() = default;

    // The state carried forward to the current schema, or none when there is no file (the
    // first run).
    virtual Expected<std::optional<PersistedStateV5>, WorkspaceRepositoryError> load() = 0;
    // Replaces the file with the whole document; on failure the previous file is unchanged.
    virtual Expected<void, WorkspaceSaveError> save(const PersistedStateV5& state) = 0;
    // Moves a damaged file aside in its folder and gives its new location, or none when there
    // is no file.
    virtual Expected<std::optional<std::filesystem::path>> quarantineCorruptFile() = 0;
};

}  // namespace velmar::app
