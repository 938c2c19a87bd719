#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "helper/shared/EngineResult.h"
#include "platform/image/IcnsRenderer.h"
#include "platform/image/ImageCodec.h"
#include "platform/values/Bytes.h"

// The icon file a clone carries when its request brings an image.
namespace velmar::helper {

// The icon file of a new clone; edits write "VelmarCloneIcon-<uuid>.icns" so that the
// system's icon caches notice the change.
inline constexpr char cloneIconFileName[] = "VelmarCloneIcon.icns";

// "VelmarCloneIcon.icns", or "VelmarCloneIcon-" + a UUID of either case + ".icns".
bool isCloneIconFileName(std::string_view name);

// Removes every entry of the open folder (not recursive, hidden ones included) whose name is
// a clone icon file name, whatever its kind, a link itself rather than what it leads to; the
// first failure stops the pass. `shown` names the folder in errors.
EngineResult<void> removeCloneIconFiles(int folderFd, const std::filesystem::path& shown);

// Makes one size of the icon file from the source image.
using IconSizeRendering =
    std::function<Expected<image::IcnsEntry>(const image::RgbaImage& source, const image::IcnsImageSlot& slot)>;

// The image as an icns file of six sizes. A size that cannot be made fails with
// "无法生成分身图标尺寸。" and "S×S" as detail.
EngineResult<Bytes> renderCloneIcon(const image::RgbaImage& source,
                                    const IconSizeRendering& renderSize = image::renderIcnsSlot);

// Writes an icon file as `fileName` in the open folder, replacing what is there. The file is
// made beside it under a temporary name first, which never survives the call. `shown` names
// the folder in errors.
EngineResult<void> writeCloneIcon(const Bytes& icon, int folderFd, std::string_view fileName,
                                  const std::filesystem::path& shown);

}  // namespace velmar::helper
