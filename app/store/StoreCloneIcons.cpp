/*
 * Finds the picture to show or hand on for a clone by trying sources in turn: its stored custom
 * picture, the icon of its built application, and the icons already held for registered
 * applications. The three lookups differ in which source comes first and whether they give an
 * image or bytes.
 */
#include <QImage>

#include "app/model/Bundle.h"
#include "app/model/CloneIconAssetRepository.h"
#include "app/model/CloneIconRenderer.h"
#include "app/catalog/ApplicationIcons.h"
#include "app/store/CloneStore.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

constexpr int cloneIconDataSide = 512;

// The pointer leads into `clones` and lasts only until that list changes.
const CloneProfile* findClone(const std::vector<CloneProfile>& clones, const std::optional<Uuid>& id) {
    if (!id) return nullptr;
    auto found = std::ranges::find(clones, *id, &CloneProfile::id);
    return found == clones.end() ? nullptr : &*found;
}

// The bytes of a clone's custom picture; none for a refused name or an unreadable file.
std::optional<Bytes> customAssetBytes(const std::filesystem::path& iconsFolder, const CloneProfile& clone) {
    if (!clone.customIconAssetName) return std::nullopt;
    auto url = CloneIconAssetRepository{iconsFolder}.assetURL(*clone.customIconAssetName);
    if (!url) return std::nullopt;
    return readResourceFile(url->string());
}

}  // namespace

// An id that belongs to no clone is still looked up among the application icons.
std::optional<QImage> CloneStore::cloneIcon(const std::optional<Uuid>& id) const {
    if (!id) return std::nullopt;
    const auto* clone = findClone(clones_, id);
    if (clone && clone->iconMode == CloneIconMode::custom) {
        if (auto bytes = customAssetBytes(cloneIconsFolder(), *clone)) {
            QImage image;
            // A picture that does not decode falls through to the built application's icon.
            if (image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), int(bytes->size()))) return image;
        }
        if (clone->applicationPath) return applicationIconImage(*clone->applicationPath);
    }
    // An icon held under the clone's own id wins over its source's.
    if (auto icon = registrations().applicationIcons().find(*id); icon != registrations().applicationIcons().end()) return icon->second;
    if (clone)
        if (auto icon = registrations().applicationIcons().find(clone->sourceApplicationID); icon != registrations().applicationIcons().end())
            return icon->second;
    return std::nullopt;
}

// Prefers the built application, even over a custom picture.
std::optional<QImage> CloneStore::cloneIconForID(const std::optional<Uuid>& id) const {
    if (const auto* clone = findClone(clones_, id); clone && clone->applicationPath)
        return applicationIconImage(*clone->applicationPath);
    return cloneIcon(id);
}

// Custom bytes are returned undecoded; a clone without a custom icon gives none.
std::optional<Bytes> CloneStore::cloneIconData(const CloneProfile& clone) const {
    if (clone.iconMode != CloneIconMode::custom) return std::nullopt;
    if (auto bytes = customAssetBytes(cloneIconsFolder(), clone)) return bytes;
    if (!clone.applicationPath) return std::nullopt;
    auto png = CloneIconRenderer::pngData(applicationIconImage(*clone.applicationPath), std::nullopt, cloneIconDataSide);
    if (!png) return std::nullopt;
    return *png;
}

}  // namespace velmar::app
