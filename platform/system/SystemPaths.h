#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmar {

// Name of the environment variable that moves the system root for a whole process tree.
inline constexpr char systemRootVariable[] = "VELMAR_SYSTEM_ROOT";

// Every absolute system path is built here, below one root: "/" in production, a
// root-owned folder in tests and local runs. Paths inside a user's home do not go through
// this object.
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

    // "/Library/X" below the root: "<root>/Library/X".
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
    // Optional table of tool replacements (tests point tools at stand-ins with it).
    std::filesystem::path toolOverridesFile() const { return resolve("/etc/velmar/system-tools.json"); }

    // The per-user temporary and cache folders ("<d>/C", "<d>/T" two levels below it).
    std::filesystem::path darwinFoldersRoot() const { return resolve("/private/var/folders"); }

private:
    std::filesystem::path root_;
};

}  // namespace velmar
