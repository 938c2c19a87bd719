#include "helper/cloneengine/ClonePresentation.h"

#include <cstdint>

#include "helper/protocol/ProtocolError.h"

namespace velmar::helper {

using protocol::HelperErrorCode;

namespace {

// The next character of UTF-8 text, or none when the bytes there are not UTF-8.
std::optional<std::uint32_t> nextCharacter(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xe0) == 0xc0 ? 2 : (lead & 0xf0) == 0xe0 ? 3 : (lead & 0xf8) == 0xf0 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return std::nullopt;
    std::uint32_t character = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0) != 0x80) return std::nullopt;
        character = (character << 6) | (next & 0x3f);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (character < smallest[length] || character > 0x10ffff || (character >= 0xd800 && character <= 0xdfff))
        return std::nullopt;
    at += length;
    return character;
}

bool isRefusedInAName(std::uint32_t character) {
    const bool control = character < 0x20 || (character >= 0x7f && character <= 0x9f);
    const bool embeddingOrOverride = character >= 0x202a && character <= 0x202e;
    const bool isolate = character >= 0x2066 && character <= 0x2069;
    return control || embeddingOrOverride || isolate;
}

}  // namespace

EngineResult<void> checkCloneDisplayName(std::string_view displayName) {
    auto invalid = [] {
        auto failure = protocol::HelperFailure::fromProtocolError(protocol::HelperProtocolError::invalidPayload());
        failure.detail = "displayName";
        return unexpected(std::move(failure));
    };
    std::size_t characters = 0;
    for (std::size_t at = 0; at < displayName.size();) {
        auto character = nextCharacter(displayName, at);
        if (!character || isRefusedInAName(*character) || ++characters > maximumDisplayNameLength) return invalid();
    }
    return {};
}

EngineResult<image::RgbaImage> decodeCloneIcon(const Bytes& iconPNGData) {
    auto invalid = [] { return unexpected(engineFailure(HelperErrorCode::invalidRequest, "分身图标数据无效或过大。")); };
    if (iconPNGData.size() > maximumCloneIconDataSize) return invalid();
    auto image = image::decodeImage(iconPNGData);
    if (!image) return invalid();
    return std::move(*image);
}

EngineResult<void> checkClonePresentation(std::string_view displayName, const std::optional<Bytes>& iconPNGData) {
    if (auto name = checkCloneDisplayName(displayName); !name) return name;
    if (iconPNGData) {
        if (auto icon = decodeCloneIcon(*iconPNGData); !icon) return unexpected(std::move(icon).error());
    }
    return {};
}

}  // namespace velmar::helper
