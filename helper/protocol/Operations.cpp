/*
 * Answers which operations a protocol version accepts, from a table built at compile time out of
 * the operation declarations. The minimum version and the list of accepted operations both go
 * through traitsOf, so a changed declaration reaches them together; refusalAtVersion applies the
 * same lower bound to traits its caller supplies.
 */
#include "helper/protocol/Operations.h"

#include <utility>

#include "helper/protocol/OperationDeclarations.h"

namespace velmar::protocol {

namespace {

// Expands to one entry per enumerator number, in order. The primary OperationDeclaration is never
// defined, so an operation without a declaration stops the build.
template <std::size_t... index>
constexpr std::array<OperationTraits, sizeof...(index)> declaredTraits(std::index_sequence<index...>) {
    return {OperationDeclaration<static_cast<HelperOperation>(index)>::traits...};
}

constexpr auto traitsTable = declaredTraits(std::make_index_sequence<caseCount<HelperOperation>()>());

}  // namespace

const std::set<std::int64_t>& supportedProtocolVersions() {
    static const std::set<std::int64_t> versions{2, 3, 4};
    return versions;
}

bool isSupportedProtocolVersion(std::int64_t version) { return supportedProtocolVersions().contains(version); }

// The index is not checked: the operation must be a real enumerator, not a number cast from input.
OperationTraits traitsOf(HelperOperation operation) { return traitsTable[static_cast<std::size_t>(operation)]; }

std::int64_t minimumProtocolVersion(HelperOperation operation) { return traitsOf(operation).minimumVersion(); }

std::string_view versionRefusalMessage(ProtocolAddition addition) {
    switch (addition) {
        case ProtocolAddition::applicationUninstall:
            return "当前协议版本不支持应用卸载。";
        case ProtocolAddition::cloneRestoration:
            return "当前协议版本不支持分身恢复。";
        case ProtocolAddition::none:
            break;
    }
    return {};
}

std::optional<HelperFailure> refusalAtVersion(OperationTraits traits, std::int64_t protocolVersion) {
    // Only a lower bound: traits added by cloneRestoration are refused at version 3 and pass at 4
    // or anything above.
    if (protocolVersion >= traits.minimumVersion()) return std::nullopt;
    return HelperFailure{HelperErrorCode::protocolIncompatible, std::string(versionRefusalMessage(traits.addedBy)),
                         std::nullopt, std::nullopt};
}

std::vector<HelperOperation> operationsAcceptedAt(std::int64_t protocolVersion) {
    std::vector<HelperOperation> accepted;
    // Version 2 gets 14 of the 19 operations, version 3 adds the four for application uninstall,
    // and version 4 adds restoreClone.
    for (HelperOperation operation : allCases<HelperOperation>())
        if (minimumProtocolVersion(operation) <= protocolVersion) accepted.push_back(operation);
    return accepted;
}

}  // namespace velmar::protocol
