/*
 * Converts the launcher's request, the reply and the instruction inside it to and from JSON, and
 * decides at both ends what counts. A request passes isRedeemable before its token is looked up;
 * the reply is built by granted or refused, and acceptedInstruction on the receiving end yields
 * what may be run. Reading checks only the shape of a message, so version and token length have to
 * be tested separately afterwards.
 */
#include "helper/protocol/LauncherMessages.h"

namespace velmar::protocol {

using namespace json;

Json CloneLaunchInstruction::toJson() const {
    return {{"cloneID", json::toJson(cloneID)},
            {"payloadExecutablePath", payloadExecutablePath},
            {"arguments", jsonArray(arguments, stringJson)},
            {"environment", Json(environment)}};
}

CloneLaunchInstruction CloneLaunchInstruction::fromJson(const Json& value) {
    std::map<std::string, std::string> environment;
    if (const Json* entries = member(value, "environment")) {
        requireObject(*entries);
        for (const auto& [name, entry] : entries->items()) environment[name] = asString(entry, "environment");
    }
    return {readUuid(value, "cloneID"), readString(value, "payloadExecutablePath"),
            readArray(value, "arguments", asString), std::move(environment)};
}

bool RedeemCloneLaunchRequest::isRedeemable() const {
    // The version must match exactly, not merely be high enough. A token of 512 bytes passes and
    // one of 513 does not; an empty token passes here too.
    return protocolVersion == launcherProtocolVersion && token.size() <= maximumLaunchTokenByteCount;
}

Json RedeemCloneLaunchRequest::toJson() const { return {{"protocolVersion", protocolVersion}, {"token", token}}; }

RedeemCloneLaunchRequest RedeemCloneLaunchRequest::fromJson(const Json& value) {
    return {readInteger<std::int64_t>(value, "protocolVersion"), readString(value, "token")};
}

RedeemCloneLaunchResponse RedeemCloneLaunchResponse::granted(CloneLaunchInstruction instruction) {
    return {launcherProtocolVersion, std::move(instruction), std::nullopt};
}

RedeemCloneLaunchResponse RedeemCloneLaunchResponse::refused() {
    return {launcherProtocolVersion, std::nullopt, launchRefusalMessage};
}

std::optional<CloneLaunchInstruction> RedeemCloneLaunchResponse::acceptedInstruction() const {
    if (protocolVersion != launcherProtocolVersion) return std::nullopt;
    // This may be empty as well, so a refusal and a foreign version look the same to the caller;
    // the reason has to be read from failureMessage.
    return instruction;
}

Json RedeemCloneLaunchResponse::toJson() const {
    Json object = {{"protocolVersion", protocolVersion}};
    // The member is left out rather than written as null when there is no instruction.
    if (instruction) object["instruction"] = instruction->toJson();
    setOptional(object, "failureMessage", failureMessage);
    return object;
}

RedeemCloneLaunchResponse RedeemCloneLaunchResponse::fromJson(const Json& value) {
    return {readInteger<std::int64_t>(value, "protocolVersion"),
            readOptional(value, "instruction", asMessage<CloneLaunchInstruction>),
            readOptionalString(value, "failureMessage")};
}

}  // namespace velmar::protocol
