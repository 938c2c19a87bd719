/*
 * Turns an icon choice into checked bytes for the profile, and draws the tile used when a site has
 * no usable icon. `resolveWebsiteCloneIcon` first checks both stored pictures, then picks or draws
 * a candidate by mode, and last tests that candidate's size and readability. The customization
 * goes back with the bytes, so that the caller can keep its checked form.
 */
#include "app/store/WebsiteCloneIconResolution.h"

#include <QPainter>
#include <QPainterPath>

#include "app/model/CloneIconRenderer.h"
#include "app/model/SymbolImages.h"

namespace velmar::app {
namespace {

constexpr int outputSide = 256;
constexpr int readingLimit = 4096;
constexpr int badgeCanvasSide = 512;

std::optional<QImage> imageOf(const Bytes& data) {
    QImage image;
    if (!image.loadFromData(data.data(), static_cast<int>(data.size())) || image.isNull()) return std::nullopt;
    return image;
}

bool isBlankText(const std::string& text) { return QString::fromStdString(text).trimmed().isEmpty(); }

}  // namespace

bool isUsableWebsiteIcon(const Bytes& data) {
    // The size is tested before decoding, so a file over the limit is never decoded and the cast
    // to int in `imageOf` stays in range.
    return !data.empty() && data.size() <= websiteIconByteLimit && imageOf(data).has_value();
}

QImage websiteFallbackTile(int side) {
    QImage tile(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialized pixels; without this fill the corners outside the rounded
    // shape would show them.
    tile.fill(Qt::transparent);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // For a side of 256 the inset is 15.36, the mint square 225.28 wide with a radius of 51.2, and
    // the symbol's box 128.
    double inset = side * 0.06;
    shape.addRoundedRect(QRectF(inset, inset, side - 2 * inset, side - 2 * inset), side * 0.2, side * 0.2);
    painter.fillPath(shape, QColor::fromRgbF(0.20f, 0.72f, 0.52f));
    double symbolSide = side * 0.5;
    if (auto symbol = tintedSymbol("network", QSizeF(symbolSide, symbolSide), Qt::white))
        painter.drawImage(QPointF((side - symbol->width()) / 2.0, (side - symbol->height()) / 2.0), *symbol);
    return tile;
}

Expected<ResolvedWebsiteCloneIcon, WebsiteCloneError> resolveWebsiteCloneIcon(
    WebsiteCloneIconCustomization customization, const std::function<QImage(int side)>& fallbackTile) {
    auto invalid = unexpected(WebsiteCloneError::invalidIcon);
    if (customization.sourceIconData && !isUsableWebsiteIcon(*customization.sourceIconData))
        customization.sourceIconData.reset();
    if (customization.customIconPNGData) {
        auto normalized = CloneIconRenderer::processCustomIcon(*customization.customIconPNGData, outputSide, readingLimit);
        if (!normalized) return invalid;
        customization.customIconPNGData = std::move(normalized).value();
    }
    std::optional<Bytes> candidate;
    switch (customization.mode) {
    case CloneIconMode::source:
        if (!customization.sourceIconData) return ResolvedWebsiteCloneIcon{std::move(customization), std::nullopt};
        candidate = customization.sourceIconData;
        break;
    case CloneIconMode::badge: {
        const auto& badge = customization.badge;
        if (!badge) return invalid;
        if (badge->content.kind == CloneBadgeKind::text && isBlankText(badge->content.value)) return invalid;
        auto base = customization.sourceIconData ? imageOf(*customization.sourceIconData) : std::nullopt;
        // An empty `fallbackTile` function leaves no base picture, and the badge then fails with
        // `invalidIcon`.
        if (!base && fallbackTile) base = fallbackTile(outputSide);
        if (!base || base->isNull()) return invalid;
        // Drawn with a canvas side of 512, then put through the same step as a custom picture,
        // with an output side of 256.
        auto drawn = CloneIconRenderer::pngData(*base, badge, badgeCanvasSide);
        if (!drawn) return invalid;
        auto normalized = CloneIconRenderer::processCustomIcon(*drawn, outputSide, readingLimit);
        if (!normalized) return invalid;
        candidate = std::move(normalized).value();
        break;
    }
    case CloneIconMode::custom:
        if (!customization.customIconPNGData) return invalid;
        candidate = customization.customIconPNGData;
        break;
    }
    // Badge and custom results were encoded anew above, so only here is their final size held
    // against the limit.
    if (!candidate || candidate->size() > websiteIconByteLimit || !imageOf(*candidate)) return invalid;
    return ResolvedWebsiteCloneIcon{std::move(customization), std::move(candidate)};
}

}  // namespace velmar::app
