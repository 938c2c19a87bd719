/*
 * Turns named symbols into tinted images, pixmaps and icons. Requests end in one bounded, locked
 * image cache, which renders a symbol on its first use in a given size and colour. Icons come in
 * two kinds: one with an engine that fetches an image for each size asked for, and one holding
 * ready pixmaps, kept in a table of its own.
 */
#include "app/kit/SymbolIcons.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include <QCache>
#include <QHash>
#include <QIconEngine>
#include <QPainter>

#include "app/model/SymbolImages.h"

namespace velmar::app {

namespace {

// Draws the symbol afresh at whatever size is asked for.
class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(std::string name, QColor colour) : name_(std::move(name)), colour_(colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // A painter without a device counts as ratio 1.
        const double ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        if (auto image = cachedTintedSymbol(name_, QSizeF(rect.size()) * ratio, colourFor(mode))) {
            // Makes the image cover `rect` in logical units instead of growing by the ratio.
            image->setDevicePixelRatio(ratio);
            painter->drawImage(rect.topLeft(), *image);
        }
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        // The size is taken as pixels here, with no ratio applied.
        auto image = cachedTintedSymbol(name_, QSizeF(size), colourFor(mode));
        return image ? QPixmap::fromImage(*image) : QPixmap();
    }

    QIconEngine* clone() const override { return new SymbolIconEngine(name_, colour_); }
    QString key() const override { return QStringLiteral("velmar-symbol"); }

private:
    QColor colourFor(QIcon::Mode mode) const {
        if (mode != QIcon::Disabled) return colour_;
        QColor faded = colour_;
        // Scales the colour's own alpha, so an already translucent colour fades further.
        faded.setAlphaF(colour_.alphaF() * 0.35f);
        return faded;
    }

    std::string name_;
    QColor colour_;
};

}  // namespace

std::optional<QImage> cachedTintedSymbol(std::string_view name, const QSizeF& pixels, const QColor& colour) {
    // Images are shared, so a hit costs a reference; the bound keeps a long session's
    // sizes and colours from piling up.
    static QCache<QString, std::optional<QImage>> images(4 * 1024 * 1024);
    // Rounded up and at least 1 each way, so 13.5 counts as 14. The key also holds the exact size,
    // which is what the symbol is rendered with.
    const QSize whole(std::max(1, static_cast<int>(std::ceil(pixels.width()))),
                      std::max(1, static_cast<int>(std::ceil(pixels.height()))));
    QString key = QStringLiteral("%1|%2x%3|%4|%5x%6")
                      .arg(QLatin1String(name.data(), static_cast<qsizetype>(name.size())))
                      .arg(whole.width()).arg(whole.height())
                      .arg(colour.rgba(), 8, 16)
                      .arg(pixels.width()).arg(pixels.height());
    static std::mutex guard;
    {
        std::lock_guard lock(guard);
        // The entry may be an empty optional: a symbol that gave no image is remembered too and
        // not tried again while kept.
        if (auto* found = images.object(key)) return *found;
    }
    auto image = tintedSymbol(name, pixels, colour);
    auto* kept = new std::optional<QImage>(image);
    std::lock_guard lock(guard);
    // The cost is in bytes, 32 x 32 giving 4096. The cache owns `kept` from here and may delete it
    // at once if it is too large, so the separate copy is returned.
    images.insert(key, kept, std::max<qsizetype>(1, qsizetype(whole.width()) * whole.height() * 4));
    return image;
}

QPixmap symbolPixmap(std::string_view name, double side, const QColor& colour, double devicePixelRatio) {
    auto image = cachedTintedSymbol(name, QSizeF(side, side) * devicePixelRatio, colour);
    if (!image) return {};
    QPixmap pixmap = QPixmap::fromImage(*image);
    // A side of 16 at ratio 2 is rendered as 32 pixels and still shown 16 wide.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbolIcon(std::string_view name, const QColor& colour) {
    // An unknown name gives a null icon, not an engine that paints nothing.
    if (!hasSymbol(name)) return {};
    return QIcon(new SymbolIconEngine(std::string(name), colour));
}

QIcon cachedSymbolIcon(std::string_view name, const QColor& colour, int side) {
    static QHash<QString, QIcon> icons;
    QString key = QStringLiteral("%1|%2|%3").arg(QLatin1String(name.data(), static_cast<int>(name.size())))
                      .arg(colour.name(QColor::HexArgb)).arg(side);
    auto found = icons.find(key);
    if (found != icons.end()) return *found;
    QIcon icon;
    // One pixmap for ordinary screens and one for double density: a side of 16 gives 16 and 32
    // pixels.
    for (double ratio : {1.0, 2.0}) icon.addPixmap(symbolPixmap(name, side, colour, ratio));
    return *icons.insert(key, icon);
}

}  // namespace velmar::app
