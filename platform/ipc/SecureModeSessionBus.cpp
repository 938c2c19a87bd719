/*
 * Chooses a session bus address that names only Unix sockets, or gives none. The address from the
 * environment is returned unchanged if all its entries pass the check; otherwise one is built from
 * the "bus" socket in the runtime directory. Variables and socket checks go through
 * SessionBusSources, so the choice itself does not touch the process environment or file system.
 */
#include "platform/ipc/SecureModeSessionBus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace velmar::ipc {

namespace {

// Every key of an entry is known and it names one socket: "unix:path=…" or "unix:abstract=…",
// with a "guid" at most.
bool isUnixSocketEntry(std::string_view entry) {
    constexpr std::string_view transport = "unix:";
    if (!entry.starts_with(transport)) return false;
    entry.remove_prefix(transport.size());
    int sockets = 0;
    while (!entry.empty()) {
        const auto end = entry.find(',');
        const auto pair = entry.substr(0, end);
        const auto equals = pair.find('=');
        // Refuses a pair without "=" or with an empty value, such as "path=".
        if (equals == std::string_view::npos || equals + 1 == pair.size()) return false;
        const auto key = pair.substr(0, equals);
        if (key == "path" || key == "abstract") {
            ++sockets;
        } else if (key != "guid") {
            return false;
        }
        if (end == std::string_view::npos) break;
        entry.remove_prefix(end + 1);
    }
    // "unix:path=/a,guid=b" counts one socket and passes; "unix:path=/a,abstract=b" counts two and
    // "unix:guid=b" none, so both fail.
    return sockets == 1;
}

bool isUnixSocketAddress(std::string_view address) {
    bool any = false;
    while (!address.empty()) {
        const auto end = address.find(';');
        const auto entry = address.substr(0, end);
        if (!entry.empty()) {
            // One unsuitable entry refuses the whole list, while empty entries are skipped; a list
            // of nothing but semicolons gives false.
            if (!isUnixSocketEntry(entry)) return false;
            any = true;
        }
        if (end == std::string_view::npos) break;
        address.remove_prefix(end + 1);
    }
    return any;
}

// An address value: bytes outside the few left as they are go as %XX.
std::string escapedAddressValue(std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string escaped;
    // Unsigned, so that a byte of 0x80 or more cannot give a negative index into hex. A space
    // (0x20) becomes "%20".
    for (unsigned char c : value) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
        if (plain) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += hex[c >> 4];
            escaped += hex[c & 0xF];
        }
    }
    return escaped;
}

}  // namespace

std::optional<std::string> secureModeSessionBusAddress(const SessionBusSources& sources) {
    if (const char* address = sources.variable("DBUS_SESSION_BUS_ADDRESS"); address && isUnixSocketAddress(address))
        return std::string(address);
    const char* runtime = sources.variable("XDG_RUNTIME_DIR");
    // An empty value fails here too, its first character being the terminator.
    if (!runtime || runtime[0] != '/') return std::nullopt;
    const std::string socket = std::string(runtime) + "/bus";
    if (!sources.isSocket(socket)) return std::nullopt;
    // Without escaping, a comma in the directory name would begin a new key; it goes as "%2c".
    return "unix:path=" + escapedAddressValue(socket);
}

SessionBusSources processSessionBusSources() {
    return {[](const char* name) -> const char* { return std::getenv(name); },
            [](const std::string& path) {
                struct stat status {};
                // stat() follows symbolic links, so type and owner are those of the target, and
                // the owner must be the real user, not the effective one.
                return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) && status.st_uid == ::getuid();
            }};
}

}  // namespace velmar::ipc
