/*
 * Converts the saved uninstall record to JSON and back.
 */
#include "app/model/PendingApplicationUninstall.h"

namespace velmar::app {

json::Json PendingApplicationUninstall::toJson() const { return JsonMembers::membersJson(*this); }

PendingApplicationUninstall PendingApplicationUninstall::fromJson(const json::Json& value) {
    // Values fill the fields in declaration order; the two neighbouring strings could be swapped
    // without a compile error.
    return {json::readUuid(value, "applicationID"), json::readString(value, "bundleIdentifier"),
            json::readString(value, "originalApplicationPath"), json::readUuid(value, "operationID"),
            json::readTimestamp(value, "startedAt")};
}

}  // namespace velmar::app
