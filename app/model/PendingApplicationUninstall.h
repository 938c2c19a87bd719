#pragma once

#include <string>

#include "app/model/RecordMembers.h"
#include "platform/values/JsonFields.h"
#include "platform/values/Timestamp.h"
#include "platform/values/Uuid.h"

namespace velmar::app {

// An application uninstall in progress, saved before it is executed so that an
// interrupted one can be finished at the next start.
struct PendingApplicationUninstall {
    Uuid applicationID{};
    std::string bundleIdentifier{};
    std::string originalApplicationPath{};  // of the bundle when the uninstall started
    Uuid operationID{};
    Timestamp startedAt{};

    bool operator==(const PendingApplicationUninstall&) const = default;

    template <class Members>
    void writeMembers(Members& members) const {
        members.required("applicationID", applicationID);
        members.required("bundleIdentifier", bundleIdentifier);
        members.required("operationID", operationID);
        members.required("originalApplicationPath", originalApplicationPath);
        members.required("startedAt", startedAt);
    }

    // All five members are required.
    json::Json toJson() const;
    static PendingApplicationUninstall fromJson(const json::Json& value);
};

}  // namespace velmar::app
