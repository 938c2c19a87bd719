/*
 * Reads the five document shapes of the state file and carries older ones forward to schema 5. One
 * template does the reading for all of them, taking just the members a shape declares. Migration
 * is a chain: schemas 1 and 2 are rebuilt as schema 3, schema 3 becomes 4 while its clones gain
 * missing source identifiers, and 4 becomes 5 by a change of number. Each step has a moving
 * overload that does the work and a const one that copies first.
 */
#include "app/model/PersistedState.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "helper/protocol/WireJson.h"

namespace velmar::app {

namespace {

// Every document shape reads and writes the members it has, by the same rules.
template <class Document>
Document readDocument(const json::Json& value) {
    Document document;
    // Kept as read, so toJson writes the same number back; the migrations set 3, 4 or 5
    // themselves.
    document.schemaVersion = json::readInteger<std::int64_t>(value, "schemaVersion");
    document.didCompleteInitialDiscovery = json::readBool(value, "didCompleteInitialDiscovery");
    document.workspaces = json::readArray(value, "workspaces", protocol::asMessage<PersistedWorkspaceRecord>);
    document.applications = json::readArray(value, "applications", protocol::asMessage<PersistedApplicationRecord>);
    // A failed requires test discards the statement, which lets the template compile for
    // PersistedStateV1, a shape without clones.
    if constexpr (requires { document.clones; })
        document.clones = json::readArray(value, "clones", protocol::asMessage<PersistedCloneRecord>);
    if constexpr (requires { document.websiteClones; })
        document.websiteClones =
            json::readArray(value, "websiteClones", protocol::asMessage<PersistedWebsiteCloneRecord>);
    if constexpr (requires { document.pendingApplicationUninstall; })
        document.pendingApplicationUninstall = json::readOptional(
            value, "pendingApplicationUninstall", protocol::asMessage<PendingApplicationUninstall>);
    return document;
}

}  // namespace

json::Json PersistedStateV5::toJson() const { return JsonMembers::membersJson(*this); }
PersistedStateV5 PersistedStateV5::fromJson(const json::Json& value) { return readDocument<PersistedStateV5>(value); }

json::Json PersistedStateV4::toJson() const { return JsonMembers::membersJson(*this); }
PersistedStateV4 PersistedStateV4::fromJson(const json::Json& value) { return readDocument<PersistedStateV4>(value); }

json::Json PersistedStateV3::toJson() const { return JsonMembers::membersJson(*this); }
PersistedStateV3 PersistedStateV3::fromJson(const json::Json& value) { return readDocument<PersistedStateV3>(value); }

json::Json PersistedStateV2::toJson() const { return JsonMembers::membersJson(*this); }
PersistedStateV2 PersistedStateV2::fromJson(const json::Json& value) { return readDocument<PersistedStateV2>(value); }

json::Json PersistedStateV1::toJson() const { return JsonMembers::membersJson(*this); }
PersistedStateV1 PersistedStateV1::fromJson(const json::Json& value) { return readDocument<PersistedStateV1>(value); }

// Moves the lists out, so the caller must not go on using this document.
PersistedStateV5 PersistedStateV4::migratedToCurrent() && {
    return {PersistedStateV5::currentSchemaVersion, didCompleteInitialDiscovery, std::move(workspaces),
            std::move(applications),                std::move(clones),           std::move(websiteClones),
            std::move(pendingApplicationUninstall)};
}

// The temporary copy is an rvalue and picks the moving overload; a call on *this itself would come
// back here without end.
PersistedStateV5 PersistedStateV4::migratedToCurrent() const& { return PersistedStateV4(*this).migratedToCurrent(); }

PersistedStateV4 PersistedStateV3::migratedToV4() && {
    // emplace keeps the first record of an identifier that the file repeats.
    std::unordered_map<Uuid, const std::string*> bundleIdentifiers;
    // The map points at strings inside applications, so that list must not change until the clones
    // are filled.
    for (const auto& application : applications) bundleIdentifiers.emplace(application.id, &application.bundleIdentifier);
    for (auto& clone : clones) {
        // A stored identifier wins, even over a different one in the registered application.
        if (clone.sourceApplicationBundleIdentifier) continue;
        // If A is registered twice, as one and then two, a clone of A gets one; a clone of an
        // unregistered B stays without.
        if (auto found = bundleIdentifiers.find(clone.sourceApplicationID); found != bundleIdentifiers.end())
            clone.sourceApplicationBundleIdentifier = *found->second;
    }
    return {4, didCompleteInitialDiscovery, std::move(workspaces), std::move(applications), std::move(clones),
            std::move(websiteClones), std::nullopt};
}

PersistedStateV4 PersistedStateV3::migratedToV4() const& { return PersistedStateV3(*this).migratedToV4(); }

// Inside the body *this is an lvalue, so without std::move the copying overload would be chosen;
// the schema 4 result is a temporary and moves by itself.
PersistedStateV5 PersistedStateV3::migratedToCurrent() && { return std::move(*this).migratedToV4().migratedToCurrent(); }

PersistedStateV5 PersistedStateV3::migratedToCurrent() const& { return PersistedStateV3(*this).migratedToCurrent(); }

// Passing through schema 3 lets these clones gain their missing source identifiers too.
PersistedStateV5 PersistedStateV2::migratedToCurrent() && {
    return PersistedStateV3{3, didCompleteInitialDiscovery, std::move(workspaces), std::move(applications),
                            std::move(clones), {}}
        .migratedToCurrent();
}

PersistedStateV5 PersistedStateV2::migratedToCurrent() const& { return PersistedStateV2(*this).migratedToCurrent(); }

// With no clones to carry over, the filling loop in migratedToV4 has nothing to do.
PersistedStateV5 PersistedStateV1::migratedToCurrent() && {
    return PersistedStateV3{3, didCompleteInitialDiscovery, std::move(workspaces), std::move(applications), {}, {}}
        .migratedToCurrent();
}

PersistedStateV5 PersistedStateV1::migratedToCurrent() const& { return PersistedStateV1(*this).migratedToCurrent(); }

}  // namespace velmar::app
