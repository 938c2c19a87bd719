/*
 * Renders a picture into an icon file, slot by slot in table order. Each size is scaled from the
 * source itself, not from a smaller or larger slot, so losses do not add up.
 */
#include "platform/image/IcnsRenderer.h"
#include "platform/values/Try.h"

#include <optional>
#include <vector>

namespace velmar::image {

Expected<IcnsEntry> renderIcnsSlot(const RgbaImage& source, const IcnsImageSlot& slot) {
    auto scaled = VELMAR_TRY(scaleImage(source, slot.size, slot.size));
    // A slot's 0 must become "none", since encodePng refuses a resolution of 0.
    auto png = VELMAR_TRY(encodePng(scaled, slot.dotsPerInch > 0 ? std::optional(slot.dotsPerInch) : std::nullopt));
    return IcnsEntry{slot.type, std::move(png)};
}

Expected<Bytes> renderIcns(const RgbaImage& source) {
    std::vector<IcnsEntry> entries;
    entries.reserve(cloneIconSlots.size());
    for (const auto& slot : cloneIconSlots) {
        auto entry = VELMAR_TRY(renderIcnsSlot(source, slot));
        entries.push_back(std::move(entry));
    }
    return writeIcns(entries);
}

}  // namespace velmar::image
