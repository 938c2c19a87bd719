/*
 * Turns a clone's device preset and start address into what its pages are loaded with, and sorts
 * link addresses by scheme. The functions keep no state between calls apart from one compiled
 * pattern. The user agent follows requestsMobileContent, so a change there also changes what sites
 * are told.
 */
#include "app/websiteclones/WebsiteCloneContentMode.h"

#include <QRegularExpression>

namespace velmar::app {
namespace {

constexpr auto messagingWebClientHost = u"web.whatsapp.com";
constexpr auto messagingApplicationName = u"Version/17.0 Safari/605.1.15";

}  // namespace

bool requestsMobileContent(WebsiteCloneDevicePreset preset) {
    switch (preset) {
    case WebsiteCloneDevicePreset::phoneSmall:
    case WebsiteCloneDevicePreset::phoneStandard:
    case WebsiteCloneDevicePreset::phoneLarge: return true;
    case WebsiteCloneDevicePreset::adaptive:
    case WebsiteCloneDevicePreset::padPortrait:
    case WebsiteCloneDevicePreset::padLandscape: return false;
    }
    // The switch has no default label, so compilers that warn about unhandled enumerators point
    // out a preset added later. This line answers for a value outside the cases.
    return false;
}

std::optional<QSize> devicePresetContentSize(WebsiteCloneDevicePreset preset) {
    switch (preset) {
    case WebsiteCloneDevicePreset::adaptive: return std::nullopt;
    case WebsiteCloneDevicePreset::phoneSmall: return QSize(375, 667);
    case WebsiteCloneDevicePreset::phoneStandard: return QSize(390, 844);
    case WebsiteCloneDevicePreset::phoneLarge: return QSize(430, 932);
    case WebsiteCloneDevicePreset::padPortrait: return QSize(768, 1024);
    case WebsiteCloneDevicePreset::padLandscape: return QSize(1024, 768);
    }
    return std::nullopt;
}

QString websiteCloneUserAgent(const QString& engineDefault, WebsiteCloneDevicePreset preset,
                              const std::string& startURLString) {
    QString agent = engineDefault;
    if (requestsMobileContent(preset)) {
        // The engine's own version in the form mobile sites recognise.
        static const QRegularExpression version(QStringLiteral("Chrome/([0-9.]+)"));
        // Only the version is taken from the engine's agent; the rest is replaced. An agent
        // without a Chrome/ number yields Chrome/108.0.0.0.
        auto match = version.match(engineDefault);
        auto chrome = match.hasMatch() ? match.captured(1) : QStringLiteral("108.0.0.0");
        agent = QStringLiteral("Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                               "Chrome/%1 Mobile Safari/537.36")
                    .arg(chrome);
    }
    QUrl start(QString::fromStdString(startURLString));
    // The host must match in full: a subdomain, or an address without a scheme, whose host is
    // empty, gets no suffix.
    if (start.isValid() && start.host().toLower() == messagingWebClientHost)
        agent += QStringLiteral(" ") + QString::fromUtf16(messagingApplicationName);
    return agent;
}

// An optional holding false still tests as true, so callers must read the value as well as its
// presence.
std::optional<bool> isExternalLink(const QUrl& url) {
    auto scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") return false;
    if (scheme == u"mailto" || scheme == u"tel") return true;
    return std::nullopt;
}

}  // namespace velmar::app
