/*
 * Checks a requested display name and turns requested icon data into an icon file. The name is
 * judged on its own. Icon data goes through a size check, the supplied decoder and the renderer,
 * and a failure at one stage ends the work there.
 */
#include "helper/cloneengine/ClonePresentation.h"

#include "helper/cloneengine/CloneIcons.h"
#include "helper/protocol/ProtocolError.h"
#include "platform/values/Try.h"
#include "platform/values/Utf8.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

bool isRefusedInAName(char32_t character) {
    const bool control = character < 0x20 || (character >= 0x7f && character <= 0x9f);
    const bool embeddingOrOverride = character >= 0x202a && character <= 0x202e;
    const bool isolate = character >= 0x2066 && character <= 0x2069;
    return control || embeddingOrOverride || isolate;
}

}  // namespace

// Walks the name one decoded character at a time, so the limit counts code points, not bytes: 255
// two-byte characters pass, a 256th is refused. An empty name passes.
EngineResult<void> checkCloneDisplayName(std::string_view displayName) {
    auto invalid = [] {
        auto failure = protocol::HelperFailure::fromProtocolError(protocol::HelperProtocolError::invalidPayload());
        failure.detail = "displayName";
        return unexpected(std::move(failure));
    };
    std::size_t characters = 0;
    for (std::size_t at = 0; at < displayName.size();) {
        auto character = utf8::next(displayName, at);
        if (!character || isRefusedInAName(*character) || ++characters > maximumDisplayNameLength) return invalid();
    }
    return {};
}

EngineResult<image::RgbaImage> decodeCloneIcon(const Bytes& iconPNGData, image::PictureDecoding& decoder) {
    auto invalid = [] { return unexpected(engineFailure(HelperErrorCode::invalidRequest, "分身图标数据无效或过大。")); };
    // Checked first, so oversized data never reaches the decoder; exactly 8,388,608 bytes still
    // pass.
    if (iconPNGData.size() > maximumCloneIconDataSize) return invalid();
    auto image = decoder.decode({image::ImageSource::raster, image::maximumImageSide, iconPNGData});
    if (!image) return invalid();
    return std::move(*image);
}

EngineResult<std::optional<Bytes>> makeCloneIconFile(const std::optional<Bytes>& iconPNGData,
                                                     image::PictureDecoding& decoder) {
    // No icon data is a success with an empty value, which callers must tell apart from a failure.
    if (!iconPNGData) return std::optional<Bytes>();
    auto image = VELMAR_TRY(decodeCloneIcon(*iconPNGData, decoder));
    return std::optional<Bytes>(VELMAR_TRY(renderCloneIcon(image)));
}

}  // namespace velmar::helper
