#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "helper/shared/EngineResult.h"
#include "platform/image/PictureDecoding.h"
#include "platform/image/ImageCodec.h"
#include "platform/values/Bytes.h"

// How a request asks a clone to be shown: its display name and icon. Both are checked before
// any work starts, so a request that cannot succeed costs no copy of the source; the icon, the
// dearest check, once the source has passed its own.
namespace velmar::helper {

// Icon data above this size is refused.
inline constexpr std::size_t maximumCloneIconDataSize = 8'388'608;
static_assert(maximumCloneIconDataSize <= image::maximumRequestDataBytes);

// A display name is written into every localization folder of the clone and shown in menus:
// at most this many characters.
inline constexpr std::size_t maximumDisplayNameLength = 255;

// The name must be UTF-8 of at most `maximumDisplayNameLength` characters, none of them a
// control character or a bidirectional embedding, override or isolate (which would make
// the name show as something else); else `invalidRequest` "Helper 请求数据无效。" with the
// detail "displayName".
EngineResult<void> checkCloneDisplayName(std::string_view displayName);

// The icon's image: data of at most `maximumCloneIconDataSize` bytes that the confined decoder
// reads within its bounds and limits; else `invalidRequest` "分身图标数据无效或过大。".
EngineResult<image::RgbaImage> decodeCloneIcon(const Bytes& iconPNGData, image::PictureDecoding& decoder);

// The icon file the request's icon data makes (none without data): decoded as above and
// rendered at once, so that an operation decodes its icon once, keeps only the small file, never
// the pixels, while it works, and waits its turn among every caller's pictures once.
EngineResult<std::optional<Bytes>> makeCloneIconFile(const std::optional<Bytes>& iconPNGData,
                                                     image::PictureDecoding& decoder);

}  // namespace velmar::helper
