#pragma once

#include <QSize>
#include <QString>
#include <QUrl>
#include <optional>
#include <string>

#include "app/model/WebsiteClone.h"

// How a website clone's pages are requested: the user agent and viewport of its device
// preset, and which addresses stay inside the clone.
namespace velmar::app {

// Phones ask for the mobile pages; pads and the free size for the desktop ones.
bool requestsMobileContent(WebsiteCloneDevicePreset preset);

// The content size of a fixed preset; none for `adaptive`.
std::optional<QSize> devicePresetContentSize(WebsiteCloneDevicePreset preset);

// The engine's default agent made mobile for phone presets, with the browser version a
// messaging site's web client asks for when the clone starts on that site.
QString websiteCloneUserAgent(const QString& engineDefault, WebsiteCloneDevicePreset preset,
                              const std::string& startURLString);

// false: the address loads inside the clone (http, https); true: it is offered to the
// system after the user confirms (mailto, tel); none: it is refused without a message.
std::optional<bool> isExternalLink(const QUrl& url);

}  // namespace velmar::app
