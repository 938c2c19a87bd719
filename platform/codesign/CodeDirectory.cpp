/*
 * Converts a code directory to property-list XML and back, and renders its flags as text. Encoding
 * writes an optional field only when it is set; decoding checks types, hash lengths and ranges
 * before it accepts them, and gives up at the first mismatch. The two directions share their key
 * names, and the presence of "pageSize" tells how the executable was hashed, so a change to one
 * side needs the same change to the other.
 */
#include "platform/codesign/CodeDirectory.h"

#include <cstdio>

#include "platform/codesign/ContentHash.h"
#include "platform/values/Try.h"

namespace velmar::codesign {

namespace {

constexpr std::size_t sha256Size = 32;

// A missing key gives null, so callers that must tell an absent entry from a malformed one look
// the key up first.
const Bytes* dataOf(const plist::Value& dictionary, std::string_view key) {
    const plist::Value* value = dictionary.find(key);
    return value ? value->as<Bytes>() : nullptr;
}

}  // namespace

std::string describeFlags(std::uint32_t flags) {
    // The longest result, "0xffffffff", takes 11 bytes with its terminator.
    char number[16];
    std::snprintf(number, sizeof number, "0x%x", flags);
    std::string names;
    auto add = [&](std::uint32_t bit, const char* name) {
        if (!(flags & bit)) return;
        if (!names.empty()) names += ",";
        names += name;
    };
    // A bit without a name shows only in the number: 0x10006 gives "0x10006(adhoc,runtime)" and
    // 0x4 gives "0x4(none)".
    add(codeflags::adHoc, "adhoc");
    add(codeflags::runtime, "runtime");
    return std::string(number) + "(" + (names.empty() ? "none" : names) + ")";
}

Expected<Bytes> CodeDirectory::encode() const {
    plist::Dictionary root;
    root["version"] = plist::Value(version);
    root["identifier"] = identifier;
    root["flags"] = plist::Value(static_cast<std::int64_t>(flags));
    root["hashType"] = "sha256";
    if (teamIdentifier) root["teamIdentifier"] = *teamIdentifier;
    // The hash decides whether there is an executable entry at all: when it is empty, path and
    // size are not written either.
    if (!executableHash.empty()) {
        plist::Dictionary executable;
        if (executablePath) executable["path"] = *executablePath;
        if (executablePageSize != 0) {
            executable["pageSize"] = plist::Value(static_cast<std::int64_t>(executablePageSize));
            executable["pagesHash"] = executableHash;
        } else {
            executable["hash"] = executableHash;
        }
        executable["size"] = plist::Value(static_cast<std::int64_t>(executableSize));
        root["executable"] = plist::Value(std::move(executable));
    }
    if (resourcesHash) root["resources"] = *resourcesHash;
    if (entitlements) root["entitlements"] = *entitlements;
    auto xml = VELMAR_TRY(plist::toXml(plist::Value(std::move(root))));
    return bytesOf(xml);
}

Expected<CodeDirectory> CodeDirectory::decode(const Bytes& bytes) {
    auto parsed = plist::parse(bytes);
    if (!parsed || !parsed->isDictionary()) return failure("the code directory is not readable");
    const plist::Value& root = *parsed;
    CodeDirectory directory;
    auto version = root.integer("version");
    auto identifier = root.string("identifier");
    auto flags = root.integer("flags");
    // A missing hashType compares unequal to "sha256" and is refused too. The range test makes the
    // later cast lossless: 0xffffffff passes, 0x100000000 does not.
    if (!version || !identifier || !flags || root.string("hashType") != "sha256" || *flags < 0 || *flags > 0xffffffffLL)
        return failure("the code directory is malformed");
    directory.version = *version;
    directory.identifier = *identifier;
    directory.flags = static_cast<std::uint32_t>(*flags);
    directory.teamIdentifier = root.string("teamIdentifier");
    if (const plist::Value* executable = root.find("executable")) {
        auto size = executable->integer("size");
        if (!size || *size < 0) return failure("the code directory is malformed");
        directory.executableSize = static_cast<std::uint64_t>(*size);
        // The key's presence decides, not its value, so a "pageSize" of the wrong type is
        // malformed and does not fall back to the whole-file hash.
        const bool byPages = executable->find("pageSize") != nullptr;
        const Bytes* hash = dataOf(*executable, byPages ? "pagesHash" : "hash");
        if (!hash || hash->size() != sha256Size) return failure("the code directory is malformed");
        directory.executableHash = *hash;
        if (byPages) {
            auto pageSize = executable->integer("pageSize");
            // An empty file has no pages, so size 0 together with a page size is refused; hashCode
            // never produces that pair. The bounds are tested before the value is narrowed to 32
            // bits.
            if (!pageSize || directory.executableSize == 0 || *pageSize < minimumPageSize || *pageSize > maximumPageSize)
                return failure("the code directory is malformed");
            directory.executablePageSize = static_cast<std::uint32_t>(*pageSize);
        }
        directory.executablePath = executable->string("path");
    }
    // Absent resources are accepted and leave the field unset; an entry that is present must hold
    // a full SHA-256.
    if (root.find("resources")) {
        const Bytes* hash = dataOf(root, "resources");
        if (!hash || hash->size() != sha256Size) return failure("the code directory is malformed");
        directory.resourcesHash = *hash;
    }
    if (const plist::Value* entitlements = root.find("entitlements")) {
        if (!entitlements->isDictionary()) return failure("the code directory is malformed");
        directory.entitlements = *entitlements;
    }
    return directory;
}

}  // namespace velmar::codesign
