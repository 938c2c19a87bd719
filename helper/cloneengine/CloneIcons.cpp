/*
 * Turns an RGBA image into the bytes of a clone's icon and manages the icon files in a folder the
 * caller has already opened. renderCloneIcon makes the bytes, and writeCloneIcon puts them in the
 * folder under the name it is given. removeCloneIconFiles deletes entries on the word of
 * isCloneIconFileName alone. Entries are reached through the folder's descriptor; the path passed
 * as `shown` goes only into errors.
 */
#include "helper/cloneengine/CloneIcons.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>

#include "helper/shared/FileUtilities.h"
#include "platform/fs/FileOps.h"
#include "platform/fs/FolderWalk.h"
#include "platform/fs/TreeRemoval.h"
#include "platform/image/IcnsRenderer.h"
#include "platform/values/Uuid.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

constexpr std::string_view fixedName = "VelmarCloneIcon.icns";
constexpr std::string_view editedPrefix = "VelmarCloneIcon-";
constexpr std::string_view iconSuffix = ".icns";

Error pathError(const std::filesystem::path& path, int errorNumber) {
    return fs::systemError(path.string(), errorNumber);
}

}  // namespace

bool isCloneIconFileName(std::string_view name) {
    if (name == fixedName) return true;
    // The size check keeps the length worked out below from wrapping under zero. The prefix has 16
    // characters and the suffix 5, so a name of 57 gives substr(16, 36), the length of a UUID in
    // its usual text form.
    if (!name.starts_with(editedPrefix) || !name.ends_with(iconSuffix) ||
        name.size() < editedPrefix.size() + iconSuffix.size())
        return false;
    auto middle = name.substr(editedPrefix.size(), name.size() - editedPrefix.size() - iconSuffix.size());
    return Uuid::parse(middle).has_value();
}

EngineResult<void> removeCloneIconFiles(int folderFd, const std::filesystem::path& shown) {
    auto names = fs::listFolder(folderFd);
    if (!names) return unexpected(unexpectedFailure(pathError(shown, names.error().systemCode)));
    for (const auto& entry : *names) {
        if (!isCloneIconFileName(entry.name)) continue;
        // The names were listed beforehand, so deleting does not disturb the loop. Entries removed
        // before a failure stay removed.
        if (auto removed = fs::removeTreeAt(folderFd, entry.name); !removed)
            return unexpected(unexpectedFailure(pathError(shown / entry.name, removed.error().error.systemCode)));
    }
    return {};
}

EngineResult<Bytes> renderCloneIcon(const image::RgbaImage& source, const IconSizeRendering& renderSize) {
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
    return std::move(*rendered);
}

EngineResult<void> writeCloneIcon(const Bytes& icon, int folderFd, std::string_view fileName,
                                  const std::filesystem::path& shown) {
    // This name does not start with the icon prefix, so removeCloneIconFiles passes over a
    // temporary that is still being written.
    const std::string temporary = ".velmar-icon-" + Uuid::random().text() + ".icns";
    // Its destructor runs on each return below. It holds a reference to the name, so `temporary`
    // must be declared first; after a successful rename nothing is left under that name.
    struct RemoveTemporary {
        int folderFd;
        const std::string& name;
        ~RemoveTemporary() { removeItemQuietly(folderFd, name); }
    } cleanup{folderFd, temporary};

    if (!fs::writeFileAtomicallyAt(folderFd, temporary, icon, 0644, std::nullopt, fs::WriteDurability::unflushed))
        return unexpected(engineFailure(HelperErrorCode::internalFailure, "无法创建分身图标文件。"));
    const std::string destination(fileName);
    // A rename cannot put a file over a folder, so whatever holds the destination name has to go
    // first.
    if (auto removed = removeItemIfPresent(folderFd, destination); !removed)
        return unexpected(unexpectedFailure(pathError(shown / destination, removed.error().systemCode)));
    if (::renameat(folderFd, temporary.c_str(), folderFd, destination.c_str()) != 0)
        return unexpected(unexpectedFailure(pathError(shown / destination, errno)));
    return {};
}

}  // namespace velmar::helper
