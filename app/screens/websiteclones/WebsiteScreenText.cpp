/*
 * Gathers the small helpers the website screens share: localized text, short forms of addresses
 * and identifiers, image decoding, and the look of captions and error lines. The label helpers
 * pass no parent, so the caller places the label in its own layout.
 */
#include "app/screens/websiteclones/WebsiteScreenText.h"

#include <QLabel>
#include <QUrl>

#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/model/QtText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

QString websiteText(const VelmarStore& store, TextKey key, const TextArguments& arguments) {
    return qText(store.localizedText(key, arguments));
}

QString siteText(const std::string& address) {
    QUrl url(qText(address), QUrl::StrictMode);
    // Text without a scheme parses as a path with an empty host, so it is returned whole.
    if (url.isValid() && !url.host().isEmpty()) return url.host();
    return qText(address);
}

QString shortIdentifier(const Uuid& id) {
    // Hyphens go before the cut; the first 16 characters of the usual hyphenated form would hold
    // only 14 digits.
    return qText(id.text()).remove(QLatin1Char('-')).left(16).toLower();
}

std::optional<QImage> imageFrom(const std::optional<Bytes>& data) {
    if (!data || data->empty()) return std::nullopt;
    QImage image = QImage::fromData(reinterpret_cast<const uchar*>(data->data()), static_cast<int>(data->size()));
    if (image.isNull()) return std::nullopt;
    return image;
}

QLabel* fieldCaption(QWidget* buddy) {
    auto* caption = plainLabel();
    QFont font = caption->font();
    font.setPixelSize(11);
    font.setWeight(QFont::DemiBold);
    caption->setFont(font);
    caption->setForegroundRole(QPalette::PlaceholderText);
    caption->setBuddy(buddy);
    return caption;
}

QLabel* errorLine(const QString& objectName) {
    auto* line = plainLabel();
    line->setObjectName(objectName);
    line->setWordWrap(true);
    // Markup in a message is shown literally.
    line->setTextFormat(Qt::PlainText);
    QFont font = line->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    line->setFont(font);
    auto palette = line->palette();
    palette.setColor(QPalette::WindowText, Palette::destructive());
    line->setPalette(palette);
    // An explicit hide keeps the line hidden when its sheet is shown, until showError() reveals
    // it.
    line->hide();
    return line;
}

// The warning sign goes into the visible text only, and the accessible name carries the bare
// message. No message clears and hides the line, but an empty one still shows it.
void showError(QLabel* line, const std::optional<QString>& message) {
    line->setText(message ? QStringLiteral("⚠ ") + *message : QString());
    line->setAccessibleName(message.value_or(QString()));
    line->setVisible(message.has_value());
}

QColor websiteIndigo() { return QColor::fromRgbF(0.36f, 0.32f, 0.94f); }

}  // namespace velmar::app
