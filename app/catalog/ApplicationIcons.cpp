/*
 * Finds the icon file an application bundle names and decodes it into a picture. Looking up the
 * file and decoding it are separate steps, because their failures mean different things to a
 * caller: without a usable file the generic square is drawn, while a file that exists but cannot
 * be decoded ends as an empty image. Nothing is cached, so each request reads the bundle again.
 */
#include "app/catalog/ApplicationIcons.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include "app/model/Bundle.h"

namespace velmar::app {
namespace {

constexpr int genericIconSize = 256;
constexpr int scalableIconSize = 256;

std::optional<std::filesystem::path> namedIconFile(const std::filesystem::path& bundle) {
    auto info = Bundle(bundle.string()).infoDictionary();
    if (!info) return std::nullopt;
    auto resources = bundle / "Contents" / "Resources";
    // The second key is tried whenever the first is absent, not a string, empty or names no
    // existing file, so a stale first name does not hide a good second one.
    for (const char* key : {"CFBundleIconFile", "CFBundleIconName"}) {
        auto found = info->find(key);
        const auto* name = found == info->end() ? nullptr : found->second.as<std::string>();
        if (!name || name->empty()) continue;
        std::filesystem::path file = resources / *name;
        // Only a plain file name: the bundle cannot point outside its resources.
        if (file.parent_path() != resources) continue;
        if (!file.has_extension()) file += ".icns";
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error)) return file;
    }
    return std::nullopt;
}

}  // namespace

std::optional<QImage> bundleIconImage(const std::filesystem::path& bundle) {
    auto file = namedIconFile(bundle);
    if (!file) return std::nullopt;
    QImageReader reader(QString::fromStdString(file->string()));
    // A scalable picture is drawn at an application icon's size, not at its nominal one
    // (often 48 pixels for a desktop theme's icon).
    if (file->extension() == ".svg" || file->extension() == ".svgz") {
        QSize size = reader.size();
        // A nominal 48 by 24 is rendered at 256 by 128, while 512 by 512 keeps its size. The
        // scaled size must be set before read(), which does the rendering.
        if (size.isValid() && size.width() < scalableIconSize && size.height() < scalableIconSize)
            reader.setScaledSize(size.scaled(scalableIconSize, scalableIconSize, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

QImage applicationIconImage(const std::filesystem::path& bundle) {
    // An empty result of bundleIconImage alone would not tell a bundle without an icon file from
    // one whose file is unreadable, hence the separate lookup.
    if (!namedIconFile(bundle)) return genericApplicationIcon();
    return bundleIconImage(bundle).value_or(QImage());
}

QImage genericApplicationIcon() {
    QImage image(genericIconSize, genericIconSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset of 16 on each side leaves a centred square of 224 pixels.
    shape.addRoundedRect(QRectF(16, 16, genericIconSize - 32, genericIconSize - 32), 48, 48);
    painter.fillPath(shape, QColor::fromRgbF(0.55f, 0.58f, 0.64f));
    return image;
}

}  // namespace velmar::app
