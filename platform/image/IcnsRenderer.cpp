#include "platform/image/IcnsRenderer.h"

#include <optional>
#include <vector>

namespace velmar::image {

Expected<IcnsEntry> renderIcnsSlot(const RgbaImage& source, const IcnsImageSlot& slot) {
    auto scaled = scaleImage(source, slot.size, slot.size);
    if (!scaled) return unexpected(scaled.error());
    auto png = encodePng(*scaled, slot.dotsPerInch > 0 ? std::optional(slot.dotsPerInch) : std::nullopt);
    if (!png) return unexpected(png.error());
    return IcnsEntry{slot.type, std::move(*png)};
}

Expected<Bytes> renderIcns(const RgbaImage& source) {
    std::vector<IcnsEntry> entries;
    entries.reserve(cloneIconSlots.size());
    for (const auto& slot : cloneIconSlots) {
        auto entry = renderIcnsSlot(source, slot);
        if (!entry) return unexpected(entry.error());
        entries.push_back(std::move(*entry));
    }
    return writeIcns(entries);
}

Expected<Bytes> renderIcnsFile(const Bytes& sourceImage) {
    auto decoded = decodeImage(sourceImage);
    if (!decoded) return unexpected(decoded.error());
    return renderIcns(*decoded);
}

}  // namespace velmar::image
