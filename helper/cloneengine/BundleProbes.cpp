#include "helper/cloneengine/BundleProbes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "helper/cloneengine/ApplicationBundle.h"
#include "helper/protocol/TextNormalization.h"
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
    auto status = fs::statPath(folder);
    if (!status || !status->isDirectory())
        return unexpected(
            engineFailure(HelperErrorCode::sourceUnavailable, "来源应用目录不可用或已被替换。", folder.string()));
    return fs::identityOf(*status);
}

EngineResult<bool> isMachOFile(const std::filesystem::path& file) {
    static constexpr std::array<std::array<std::uint8_t, 4>, 9> magicNumbers{{
        {0xfe, 0xed, 0xfa, 0xce}, {0xce, 0xfa, 0xed, 0xfe}, {0xfe, 0xed, 0xfa, 0xcf},
        {0xcf, 0xfa, 0xed, 0xfe}, {0xca, 0xfe, 0xba, 0xbe}, {0xbe, 0xba, 0xfe, 0xca},
        {0xca, 0xfe, 0xba, 0xbf}, {0xbf, 0xba, 0xfe, 0xca}, {0x7f, 'E', 'L', 'F'},
    }};
    // O_NONBLOCK: a FIFO under a code file's name must not stall the daemon.
    fs::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return unexpected(unexpectedFailure(fs::systemError(file.string(), errno)));
    std::array<std::uint8_t, 4> head{};
    std::size_t got = 0;
    while (got < head.size()) {
        ssize_t n = ::read(fd.get(), head.data() + got, head.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (errno == EAGAIN) break;
            return unexpected(unexpectedFailure(fs::systemError(file.string(), errno)));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < head.size()) return false;
    return std::find(magicNumbers.begin(), magicNumbers.end(), head) != magicNumbers.end();
}

bool looksLikeApplicationBundle(const std::filesystem::path& folder) {
    auto isPlainFile = [](const std::filesystem::path& path) {
        auto status = fs::statPath(path);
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
