/*
 * Maps the logical path of a tool to the program that runs for it. The table starts with built-in
 * entries, and the overrides, read from a file or handed in by the caller, are then written over
 * them; lookups afterwards only read it.
 */
#include "platform/system/SystemTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/values/CanonicalJson.h"

namespace velmar {

namespace {

std::map<std::string, std::filesystem::path> defaultTable(const SystemPaths& paths) {
    // Programs in this folder move with the root: with root "/tmp/r", ditto is
    // "/tmp/r/usr/libexec/velmar/ditto", while "/bin/chown" and the other absolute entries stay as
    // written.
    const auto ours = paths.toolsFolder();
    return {
        {std::string(tool::ditto), ours / "ditto"},
        {std::string(tool::codesign), ours / "codesign"},
        {std::string(tool::chmod), ours / "chmod"},
        {std::string(tool::launchctl), ours / "launchctl"},
        {std::string(tool::open), ours / "open"},
        {std::string(tool::lsregister), ours / "lsregister"},
        {std::string(tool::callerRead), ours / "callerread"},
        {std::string(tool::desktopRun), ours / "desktoprun"},
        {std::string(tool::imageDecode), ours / "imagedecode"},
        {std::string(tool::chown), "/bin/chown"},
        {std::string(tool::ps), "/bin/ps"},
        {std::string(tool::kill), "/bin/kill"},
        {std::string(tool::pkcheck), "/usr/bin/pkcheck"},
    };
}

// Reads the override table only from a file that no one but root could have written.
std::map<std::string, std::filesystem::path> readOverrides(const std::filesystem::path& file) {
    std::map<std::string, std::filesystem::path> overrides;
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return overrides;
    struct stat info {};
    std::string contents;
    // The checks ask the opened descriptor, not the path, so they hold for the very file that is
    // read, even if its name is pointed elsewhere meanwhile.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) == 0 && info.st_size < 65536) {
        contents.resize(static_cast<std::size_t>(info.st_size));
        // A short read drops the whole text, so a table cut off midway is not applied.
        if (::read(fd, contents.data(), contents.size()) != static_cast<ssize_t>(contents.size())) contents.clear();
    }
    ::close(fd);
    auto parsed = json::parse(contents);
    if (!parsed || !parsed->is_object()) return overrides;
    for (const auto& [logical, program] : parsed->items()) {
        if (program.is_string()) overrides[logical] = program.get<std::string>();
    }
    return overrides;
}

}  // namespace

SystemTools::SystemTools(const SystemPaths& paths) : SystemTools(paths, readOverrides(paths.toolOverridesFile())) {}

SystemTools::SystemTools(const SystemPaths& paths, const std::map<std::string, std::filesystem::path>& overrides)
    : table_(defaultTable(paths)) {
    // An override replaces the built-in entry of the same logical path or adds a new one.
    for (const auto& [logical, program] : overrides) table_[logical] = program;
}

std::filesystem::path SystemTools::programFor(std::string_view logicalPath) const {
    auto found = table_.find(std::string(logicalPath));
    // tool::xattr has no built-in entry, for example, so without an override it runs as
    // "/usr/bin/xattr".
    return found == table_.end() ? std::filesystem::path(logicalPath) : found->second;
}

}  // namespace velmar
