#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <optional>
#include <string>

#include "app/model/TextFormat.h"
#include "app/model/TextKey.h"
#include "platform/values/Bytes.h"
#include "platform/values/Uuid.h"

class QLabel;

namespace velmar::app {

class VelmarStore;

// A text of the website screens in the store's interface language, "{appName}" filled in.
QString websiteText(const VelmarStore& store, TextKey key, const TextArguments& arguments = {});

// What a card or row shows as the site of an address: its host, else the whole text.
QString siteText(const std::string& address);

// The first 16 hexadecimal digits of the identifier, lower case, without hyphens.
QString shortIdentifier(const Uuid& id);

// The picture in image data; none when there is none or it does not decode.
std::optional<QImage> imageFrom(const std::optional<Bytes>& data);

// The small semibold caption over a sheet's field.
QLabel* fieldCaption(QWidget* buddy);

// The red line a sheet shows its failure in (hidden until it has a text).
QLabel* errorLine(const QString& objectName);
void showError(QLabel* line, const std::optional<QString>& message);

// The indigo and mint of the website screens.
QColor websiteIndigo();

}  // namespace velmar::app
