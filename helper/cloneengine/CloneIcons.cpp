#include "helper/cloneengine/CloneIcons.h"

#include <cerrno>
#include <cstdio>

#include "helper/cloneengine/FileUtilities.h"
#include "platform/fs/FileOps.h"
#include "platform/image/IcnsRenderer.h"
#include "platform/values/Uuid.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

constexpr std::string_view fixedName = "VelmarCloneIcon.icns";
constexpr std::string_view editedPrefix = "VelmarCloneIcon-";
constexpr std::string_view iconSuffix = ".icns";

Error pathError(const std::filesystem::path& path, const std::error_code& error) {
    return Error{path.string() + ": " + error.message(), error.value()};
}

}  // namespace

bool isCloneIconFileName(std::string_view name) {
    if (name == fixedName) return true;
    if (!name.starts_with(editedPrefix) || !name.ends_with(iconSuffix) ||
        name.size() < editedPrefix.size() + iconSuffix.size())
        return false;
    auto middle = name.substr(editedPrefix.size(), name.size() - editedPrefix.size() - iconSuffix.size());
    return Uuid::parse(middle).has_value();
}

EngineResult<void> removeCloneIconFiles(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> doomed;
    for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
         entries.increment(error)) {
        if (isCloneIconFileName(entries->path().filename().string())) doomed.push_back(entries->path());
    }
    if (error) return unexpected(unexpectedFailure(pathError(folder, error)));
    for (const auto& entry : doomed) {
        std::filesystem::remove_all(entry, error);
        if (error) return unexpected(unexpectedFailure(pathError(entry, error)));
    }
    return {};
}

EngineResult<void> renderCloneIcon(const image::RgbaImage& source, const std::filesystem::path& destination,
                                   const IconSizeRendering& renderSize) {
    if (source.width <= 0 || source.height <= 0)
        return unexpected(engineFailure(HelperErrorCode::internalFailure, "无法读取分身图标图像。"));
    std::vector<image::IcnsEntry> entries;
    for (const auto& slot : image::cloneIconSlots) {
        auto entry = renderSize(source, slot);
        if (!entry) {
            const auto size = std::to_string(slot.size);
            return unexpected(
                engineFailure(HelperErrorCode::internalFailure, "无法生成分身图标尺寸。", size + "×" + size));
        }
        entries.push_back(std::move(*entry));
    }
    auto rendered = image::writeIcns(entries);
    if (!rendered) return unexpected(engineFailure(HelperErrorCode::internalFailure, "无法生成 macOS 分身图标。"));

    const auto temporary = destination.parent_path() / (".velmar-icon-" + Uuid::random().text() + ".icns");
    struct RemoveTemporary {
        const std::filesystem::path& path;
        ~RemoveTemporary() { removeItemQuietly(path); }
    } cleanup{temporary};

    if (!fs::writeFileAtomically(temporary, *rendered, 0644))
        return unexpected(engineFailure(HelperErrorCode::internalFailure, "无法创建分身图标文件。"));
    if (auto removed = removeItemIfPresent(destination); !removed)
        return unexpected(unexpectedFailure(removed.error()));
    if (std::rename(temporary.c_str(), destination.c_str()) != 0)
        return unexpected(unexpectedFailure(fs::systemError(destination.string(), errno)));
    return {};
}

}  // namespace velmar::helper
