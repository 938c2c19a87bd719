#pragma once

#include <filesystem>

#include "app/model/PersistedWorkspaceRecords.h"
#include "platform/values/Expected.h"

namespace velmar::app {

// A bundle the user chose, as a record to register: a new id, the name, bundle identifier
// and version its Info.plist gives, and a bookmark of where it was chosen. A bookmark here
// is the bundle's absolute path: this desktop grants no scoped access to remember.
Expected<PersistedApplicationRecord> applicationRecordOfBundle(const std::filesystem::path& bundle);

}  // namespace velmar::app
