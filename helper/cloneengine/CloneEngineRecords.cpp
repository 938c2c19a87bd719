/*
 * Converts the staging folder's operation marker to JSON and back; both directions must use the
 * same four keys, or a written marker could not be read again.
 */
#include "helper/cloneengine/CloneEngineRecords.h"

namespace velmar::helper {

json::Json HelperStagingTransaction::toJson() const {
    return {{"operationID", json::toJson(operationID)},
            {"cloneID", json::toJson(cloneID)},
            {"shortID", shortID},
            {"createdAt", json::toJson(createdAt)}};
}

HelperStagingTransaction HelperStagingTransaction::fromJson(const json::Json& value) {
    // Values are matched to fields by declaration order.
    return {json::readUuid(value, "operationID"), json::readUuid(value, "cloneID"), json::readString(value, "shortID"),
            json::readTimestamp(value, "createdAt")};
}

}  // namespace velmar::helper
