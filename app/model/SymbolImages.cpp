#include "app/model/SymbolImages.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <unordered_map>

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include "app/model/QtText.h"

namespace velmar::app {

namespace {

QString symbolPath(std::string_view name) { return QStringLiteral(":/symbols/%1.svg").arg(qText(name)); }

}  // namespace

bool hasSymbol(std::string_view name) {
    // A name with a slash could reach another resource folder.
    if (name.empty() || name.find('/') != std::string_view::npos) return false;
    // The symbols are built in, so each answer holds for the whole run; finding one out
    // parses the SVG, which screens and menus asking for dozens of icons cannot repeat.
    static std::mutex guard;
    static std::unordered_map<std::string, bool> known;
    std::string key(name);
    {
        std::lock_guard lock(guard);
        if (auto found = known.find(key); found != known.end()) return found->second;
    }
    bool valid = QFile::exists(symbolPath(name)) && QSvgRenderer(symbolPath(name)).isValid();
    std::lock_guard lock(guard);
    known.emplace(std::move(key), valid);
    return valid;
}

std::optional<QImage> tintedSymbol(std::string_view name, const QSizeF& size, const QColor& colour) {
    if (!hasSymbol(name)) return std::nullopt;
    QSvgRenderer symbol(symbolPath(name));
    QImage image(std::max(1, static_cast<int>(std::ceil(size.width()))),
                 std::max(1, static_cast<int>(std::ceil(size.height()))), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    symbol.render(&painter, QRectF(QPointF(0, 0), size));
    // Only the symbol's own pixels take the colour, with its opacity.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), size), colour);
    return image;
}

}  // namespace velmar::app
