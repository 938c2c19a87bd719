#include "helper/cloneengine/BundleProbes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/protocol/TextNormalization.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/ParallelTreeWalk.h"
#include "platform/fs/UniqueFd.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

bool isSafePathComponent(std::string_view text) {
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

EngineResult<std::optional<std::string>> readShortVersion(const std::filesystem::path& application) {
    const auto infoPlist = application / "Contents" / "Info.plist";
    auto root = readPropertyListFile(infoPlist);
    if (!root) return unexpected(unexpectedFailure(root.error()));
    if (!root->isDictionary())
        return unexpected(
            engineFailure(HelperErrorCode::unsupportedStructure, "无法读取应用版本信息。", infoPlist.string()));
    auto version = root->string("CFBundleShortVersionString");
    if (!version) return std::optional<std::string>();
    auto trimmed = protocol::trimWhitespaceAndNewlines(*version);
    if (trimmed.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::string(trimmed));
}

EngineResult<fs::FileIdentity> sourceDirectoryIdentity(const std::filesystem::path& folder) {
    auto status = fs::statGivenPath(folder);
    if (!status || !status->isDirectory())
        return unexpected(
            engineFailure(HelperErrorCode::sourceUnavailable, "来源应用目录不可用或已被替换。", folder.string()));
    return fs::identityOf(*status);
}

namespace {

// Whether an open file starts with an object-file magic number.
EngineResult<bool> startsWithObjectMagic(int fd, const std::filesystem::path& shown) {
    static constexpr std::array<std::array<std::uint8_t, 4>, 9> magicNumbers{{
        {0xfe, 0xed, 0xfa, 0xce}, {0xce, 0xfa, 0xed, 0xfe}, {0xfe, 0xed, 0xfa, 0xcf},
        {0xcf, 0xfa, 0xed, 0xfe}, {0xca, 0xfe, 0xba, 0xbe}, {0xbe, 0xba, 0xfe, 0xca},
        {0xca, 0xfe, 0xba, 0xbf}, {0xbf, 0xba, 0xfe, 0xca}, {0x7f, 'E', 'L', 'F'},
    }};
    std::array<std::uint8_t, 4> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        ssize_t n = ::read(fd, head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno == EAGAIN) break;
            return unexpected(unexpectedFailure(fs::systemError(shown.string(), errno)));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < head.size()) return false;
    return std::find(magicNumbers.begin(), magicNumbers.end(), head) != magicNumbers.end();
}

}  // namespace

EngineResult<bool> isMachOFile(const std::filesystem::path& file) {
    // O_NONBLOCK: a FIFO under a code file's name must not stall the daemon.
    auto opened = fs::parseDescriptorPath(file)
                      ? fs::openGivenPath(file, O_RDONLY | O_NONBLOCK)
                      : Expected<fs::UniqueFd>(fs::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)));
    if (!opened || !*opened)
        return unexpected(unexpectedFailure(fs::systemError(file.string(), opened ? errno : opened.error().systemCode)));
    return startsWithObjectMagic(opened->get(), file);
}

EngineResult<bool> isMachOFileAt(int folderFd, std::string_view name, const std::filesystem::path& shown) {
    fs::UniqueFd fd(::openat(folderFd, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return unexpected(unexpectedFailure(fs::systemError(shown.string(), errno)));
    return startsWithObjectMagic(fd.get(), shown);
}

namespace {

using BundleVisitor = std::function<EngineResult<void>(const BundleItem&)>;
using TreeWalk = std::function<Expected<bool>(int rootFd, const fs::TreeVisitor& visitor)>;

EngineResult<bool> walkBundle(const std::filesystem::path& bundle, const BundleVisitor& visit, const TreeWalk& walk) {
    auto opened = fs::parseDescriptorPath(bundle)
                      ? fs::openGivenPath(bundle, O_RDONLY | O_DIRECTORY)
                      : Expected<fs::UniqueFd>(fs::UniqueFd(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!opened || !*opened) return false;
    std::mutex stopping;
    std::optional<protocol::HelperFailure> stopped;
    auto walked = walk(opened->get(), [&](const fs::TreeEntry& entry) -> Expected<fs::Visit> {
        BundleItem item{entry.relative.empty() ? bundle : bundle / entry.relative, entry.relative, entry.status,
                        opened->get(), entry.parentFd};
        if (auto visited = visit(item); !visited) {
            std::lock_guard lock(stopping);
            if (!stopped) stopped = std::move(visited).error();
            return fs::Visit::stop;
        }
        return fs::Visit::enter;
    });
    if (stopped) return unexpected(*stopped);
    if (!walked) return unexpected(unexpectedFailure(fs::systemError(bundle.string() + "/" + walked.error().message,
                                                                     walked.error().systemCode)));
    return true;
}

}  // namespace

EngineResult<bool> visitBundle(const std::filesystem::path& bundle, const BundleVisitor& visit) {
    return walkBundle(bundle, visit, [](int rootFd, const fs::TreeVisitor& visitor) {
        return fs::visitTree(rootFd, fs::WalkFlags::sameDevice, visitor);
    });
}

EngineResult<bool> visitBundleInParallel(const std::filesystem::path& bundle, const BundleVisitor& visit) {
    return walkBundle(bundle, visit, [](int rootFd, const fs::TreeVisitor& visitor) {
        return fs::visitTreeInParallel(rootFd, fs::WalkFlags::sameDevice, visitor, fs::treeWalkThreads());
    });
}

bool linkStaysInside(int bundleFd, const std::string& relative) {
    std::vector<std::string> folder;  // where the path being resolved stands, from the bundle
    std::vector<std::string> pending;  // components still to walk, last first
    auto push = [&](std::string_view path) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= path.size()) {
            auto end = path.find('/', start);
            if (end == std::string_view::npos) end = path.size();
            if (end > start) parts.emplace_back(path.substr(start, end - start));
            start = end + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push(relative);
    int hops = 0;
    while (!pending.empty()) {
        std::string component = std::move(pending.back());
        pending.pop_back();
        if (component == ".") continue;
        if (component == "..") {
            if (folder.empty()) return false;
            folder.pop_back();
            continue;
        }
        std::string here;
        for (const auto& part : folder) here += part + "/";
        here += component;
        auto status = fs::statBeneath(bundleFd, here);
        if (!status || !*status || !(*status)->isSymbolicLink()) {
            folder.push_back(component);  // missing or plain: taken as a name inside
            continue;
        }
        if (++hops > 40) return false;
        auto [parent, name] = fs::splitRelative(here);
        auto parentFd = fs::openBeneath(bundleFd, parent, O_RDONLY | O_DIRECTORY);
        if (!parentFd) return false;
        std::string target(4096, '\0');
        ssize_t length = ::readlinkat(parentFd->get(), name.c_str(), target.data(), target.size());
        if (length < 0 || target.empty()) return false;
        target.resize(static_cast<std::size_t>(length));
        if (target.starts_with('/')) return false;
        push(target);
    }
    return true;
}

bool looksLikeApplicationBundle(const std::filesystem::path& folder) {
    auto isPlainFile = [](const std::filesystem::path& path) {
        auto status = fs::statGivenPath(path);
        return status && status->isRegular();
    };
    for (const auto& infoPlist : {folder / "Contents" / "Info.plist", folder / "Info.plist"}) {
        if (!isPlainFile(infoPlist)) continue;
        auto root = readPropertyListFile(infoPlist);
        if (!root || !root->isDictionary() || root->as<plist::Dictionary>()->empty()) continue;
        auto executable = root->string("CFBundleExecutable");
        if (!executable || !isSafePathComponent(*executable)) continue;
        if (isPlainFile(folder / "Contents" / "MacOS" / *executable) || isPlainFile(folder / *executable)) return true;
    }
    return false;
}

}  // namespace velmar::helper
