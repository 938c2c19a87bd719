#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/system/SystemPaths.h"

namespace velmar {

// The logical paths of the system tools. Code and diagnostics use these names; the table
// below says which program runs for each on this machine.
namespace tool {
inline constexpr std::string_view ditto = "/usr/bin/ditto";
inline constexpr std::string_view codesign = "/usr/bin/codesign";
inline constexpr std::string_view chmod = "/bin/chmod";
inline constexpr std::string_view chown = "/usr/sbin/chown";
inline constexpr std::string_view launchctl = "/bin/launchctl";
inline constexpr std::string_view open = "/usr/bin/open";
inline constexpr std::string_view ps = "/bin/ps";
inline constexpr std::string_view kill = "/bin/kill";
inline constexpr std::string_view xattr = "/usr/bin/xattr";
// polkit's check of a process's authorization.
inline constexpr std::string_view pkcheck = "/usr/bin/pkcheck";
// Ours alone: opens a source as the calling user and hands the daemon the descriptor.
inline constexpr std::string_view callerRead = "/usr/libexec/velmar/callerread";
// Ours alone: the executable of a bundle made from a desktop entry, copied into each.
inline constexpr std::string_view desktopRun = "/usr/libexec/velmar/desktoprun";
// Ours alone: decodes an image from outside for the daemon, as nobody under limits.
inline constexpr std::string_view imageDecode = "/usr/libexec/velmar/imagedecode";
inline constexpr std::string_view lsregister =
    "/System/Library/Frameworks/CoreServices.framework/Versions/Current/Frameworks/"
    "LaunchServices.framework/Versions/Current/Support/lsregister";
}  // namespace tool

class SystemTools {
public:
    // Our programs below the root's tools folder, Debian's own for ps, kill and chown, then
    // the replacements of the root's override file when it is trustworthy (a regular file
    // owned by root, not writable by group or others).
    explicit SystemTools(const SystemPaths& paths);
    SystemTools(const SystemPaths& paths, const std::map<std::string, std::filesystem::path>& overrides);

    // The program that runs for a logical tool path; an unknown path is run as it is.
    std::filesystem::path programFor(std::string_view logicalPath) const;

    const std::map<std::string, std::filesystem::path>& table() const { return table_; }

private:
    std::map<std::string, std::filesystem::path> table_;
};

}  // namespace velmar
