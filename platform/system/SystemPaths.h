#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmar {

// Name of the environment variable that moves the system root for a whole process tree.
inline constexpr char systemRootVariable[] = "VELMAR_SYSTEM_ROOT";

// Where a logical system path lies on disk: the longest logical folder of the table that holds
// the path gives its place in Debian's folders; a path the table does not name lies where it
// says. The same table holds for every root.
std::filesystem::path physicalSystemPath(std::string_view logicalPath);

// Every absolute system path is built here, below one root: "/" in production, a
// root-owned folder in tests and local runs. The code names the logical paths
// ("/Applications", "/Library/PrivilegedHelperTools/VelmarHelper"); resolve() gives their
// physical places below the root. Paths inside a user's home do not go through this object.
class SystemPaths {
public:
    explicit SystemPaths(std::filesystem::path root = "/");

    // The root named by VELMAR_SYSTEM_ROOT, or "/" when it is unset or empty.
    static SystemPaths fromEnvironment();

    const std::filesystem::path& root() const { return root_; }
    bool isDefaultRoot() const { return root_ == "/"; }
    // The real root of a machine whose service manager is systemd: jobs and the programs
    // started for users go through it.
    bool isManagedBySystemd() const;

    // The physical place of a logical path below the root: "/Library/PrivilegedHelperTools/X"
    // is "<root>/usr/libexec/velmar/X".
    std::filesystem::path resolve(std::string_view absolutePath) const;

    // Folder of the listening sockets, and the socket of one Mach service name.
    std::filesystem::path socketFolder() const { return resolve("/run/velmar"); }
    std::filesystem::path socketPath(std::string_view serviceName) const;

    // The process id of a job started outside systemd, written by the job ("<label>.pid").
    std::filesystem::path jobPidFile(std::string_view label) const {
        return socketFolder() / (std::string(label) + ".pid");
    }

    // Trusted certificate authorities of code signatures.
    std::filesystem::path codesignAnchorsFolder() const { return resolve("/etc/velmar/codesign-anchors"); }
    // Our stand-ins for the system tools.
    std::filesystem::path toolsFolder() const { return resolve("/usr/libexec/velmar"); }
    // The code signatures of the system package's lone programs, which its archive cannot
    // carry in their extended attributes: its installation puts them back from this file.
    std::filesystem::path packagedSignaturesFile() const { return resolve("/usr/share/velmar/code-signatures"); }
    // Optional table of tool replacements (tests point tools at stand-ins with it).
    std::filesystem::path toolOverridesFile() const { return resolve("/etc/velmar/system-tools.json"); }

    // The per-user temporary and cache folders ("<d>/C", "<d>/T" two levels below it).
    std::filesystem::path darwinFoldersRoot() const { return resolve("/private/var/folders"); }

private:
    std::filesystem::path root_;
};

}  // namespace velmar
