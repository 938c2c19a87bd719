#pragma once

#include <array>

#include "platform/image/IcnsContainer.h"
#include "platform/image/ImageCodec.h"

namespace velmar::image {

// One image of a rendered icon file: its square size, the entry type that holds it as PNG
// and the resolution recorded in that PNG, if any.
struct IcnsImageSlot {
    int size;
    const char* type;
    double dotsPerInch;  // 0: none recorded
};

// The images of a clone icon, in the order they are written.
inline constexpr std::array<IcnsImageSlot, 6> cloneIconSlots = {{
    {16, "icp4", 0},
    {32, "icp5", 0},
    {128, "ic07", 0},
    {256, "ic08", 0},
    {512, "ic09", 0},
    {1024, "ic10", 144},
}};

// One image of the icon file: the source stretched to the slot's square size, as PNG.
Expected<IcnsEntry> renderIcnsSlot(const RgbaImage& source, const IcnsImageSlot& slot);

// The icon file of an image: the image stretched to each size of `cloneIconSlots`, each
// stored as PNG.
Expected<Bytes> renderIcns(const RgbaImage& source);

}  // namespace velmar::image
