#include "core/WebsiteURLNormalizer.h"

#include <QStringList>
#include <algorithm>

namespace velmar::core::WebsiteURLNormalizer {
namespace {

constexpr qsizetype maximumLabelLength = 63;

bool isNumeric(QChar character) {
    auto category = character.category();
    return category == QChar::Number_DecimalDigit || category == QChar::Number_Letter ||
           category == QChar::Number_Other;
}

bool isOctet(const QString& label) {
    bool parsed = false;
    int value = label.toInt(&parsed, 10);
    return parsed && value >= 0 && value <= 255;
}

bool isHostLabel(const QString& label) {
    if (label.isEmpty() || label.size() > maximumLabelLength) return false;
    if (label.startsWith(u'-') || label.endsWith(u'-')) return false;
    return std::ranges::all_of(label, [](QChar c) { return c.isLetter() || isNumeric(c) || c == u'-'; });
}

}  // namespace

bool isIPv4Address(const QString& host) {
    auto pieces = host.split(u'.', Qt::KeepEmptyParts);
    return pieces.size() == 4 && std::ranges::all_of(pieces, [](const QString& piece) {
               return !piece.isEmpty() && isOctet(piece);
           });
}

bool isValidHost(const QString& host) {
    if (host == u"localhost") return true;
    if (host.contains(u':')) return true;  // an IPv6 literal, not checked further
    auto labels = host.split(u'.', Qt::KeepEmptyParts);
    if (labels.size() < 2) return false;
    if (std::ranges::any_of(labels, &QString::isEmpty)) return false;
    bool allNumeric = std::ranges::all_of(
        labels, [](const QString& label) { return std::ranges::all_of(label, isNumeric); });
    if (allNumeric) return labels.size() == 4 && std::ranges::all_of(labels, isOctet);
    return labels.last().size() >= 2 && std::ranges::all_of(labels, isHostLabel);
}

std::optional<QUrl> normalizedURL(const std::string& text) {
    auto trimmed = QString::fromStdString(text).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (!trimmed.contains(u"://")) trimmed.prepend(u"https://");
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    auto scheme = url.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") return std::nullopt;
    auto host = url.host().toLower();
    if (host.isEmpty() || !isValidHost(host)) return std::nullopt;
    url.setScheme(scheme);
    url.setHost(host);
    if (!url.isValid()) return std::nullopt;
    return url;
}

}  // namespace velmar::core::WebsiteURLNormalizer
