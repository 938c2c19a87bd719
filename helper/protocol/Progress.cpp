/*
 * Converts a progress update to and from JSON, with the stage as its wire name; neither direction
 * checks that the fraction lies between 0 and 1.
 */
#include "helper/protocol/Progress.h"

namespace velmar::protocol {

Json HelperProgressUpdate::toJson() const {
    return {
        {"operationID", json::toJson(operationID)},
        {"stage", enumJson(stage)},
        {"fractionCompleted", fractionCompleted},
    };
}

HelperProgressUpdate HelperProgressUpdate::fromJson(const Json& value) {
    return {json::readUuid(value, "operationID"), readEnum<HelperProgressStage>(value, "stage"),
            json::readDouble(value, "fractionCompleted")};
}

}  // namespace velmar::protocol
