/*
 * Extracts icon addresses from the raw bytes of a web page by pattern matching, without building a
 * document tree. The scan decodes the bytes to text, walks the link tags in order, reads rel and
 * href from each, decodes character references in the href and resolves it against the base
 * address. Attribute reading uses one pattern builder, shared by the scan and by the public
 * single-attribute lookup.
 */
#include "app/desktop/WebsiteIconLinks.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <array>

namespace velmar::app::WebsiteIconLinks {

namespace {

// The value lands in one of three groups: 1 for double quotes, 2 for single quotes, 3 for no
// quotes. The name is escaped, so it is matched literally.
QRegularExpression attributePattern(const QString& name) {
    return QRegularExpression(QStringLiteral("\\b") + QRegularExpression::escape(name) +
                                  QStringLiteral("\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s\"'=<>`]+))"),
                              QRegularExpression::CaseInsensitiveOption);
}

std::optional<QString> firstValue(const QRegularExpression& pattern, const QString& tag) {
    if (!pattern.isValid()) return std::nullopt;
    auto match = pattern.match(tag);
    if (!match.hasMatch()) return std::nullopt;
    for (int group = 1; group <= 3; ++group)
        if (match.capturedStart(group) >= 0) return match.captured(group);
    return std::nullopt;
}

}  // namespace

std::optional<QString> attributeValue(const QString& tag, const QString& name) {
    return firstValue(attributePattern(name), tag);
}

QString decodedCharacterReferences(QString text) {
    static const std::array<std::pair<const char*, const char*>, 7> named{{{"&amp;", "&"},
                                                                           {"&quot;", "\""},
                                                                           {"&#39;", "'"},
                                                                           {"&apos;", "'"},
                                                                           {"&lt;", "<"},
                                                                           {"&gt;", ">"},
                                                                           {"&nbsp;", " "}}};
    for (const auto& [reference, character] : named)
        text.replace(QLatin1String(reference), QLatin1String(character), Qt::CaseInsensitive);
    static const QRegularExpression numeric(QStringLiteral("&#(x[0-9a-f]+|[0-9]+);"),
                                            QRegularExpression::CaseInsensitiveOption);
    std::vector<QRegularExpressionMatch> matches;
    for (auto it = numeric.globalMatch(text); it.hasNext();) matches.push_back(it.next());
    // Replaced from the last match to the first, because each replacement can change the text's
    // length and would shift the positions of the matches after it.
    for (auto match = matches.rbegin(); match != matches.rend(); ++match) {
        auto digits = match->captured(1).toLower();
        bool parsed = false;
        // "&#x2F;" is captured as "x2f" after lower-casing, and "2f" in base 16 is 47, a slash. A
        // number too large for uint leaves parsed false.
        uint value = digits.startsWith(u'x') ? digits.mid(1).toUInt(&parsed, 16) : digits.toUInt(&parsed, 10);
        if (!parsed || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) continue;
        char32_t scalar = value;
        text.replace(match->capturedStart(0), match->capturedLength(0), QString::fromUcs4(&scalar, 1));
    }
    return text;
}

std::vector<QUrl> scan(const QByteArray& body, const QUrl& base, std::size_t maximumCount) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString page = utf8.decode(body);
    // Latin-1 gives every byte a character, so a page that is not valid UTF-8 can still be
    // searched for its ASCII tags.
    if (utf8.hasError()) page = QString::fromLatin1(body);
    static const QRegularExpression linkTag(QStringLiteral("<link\\b[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::DotMatchesEverythingOption);
    // Compiled once: a page may hold tens of thousands of tags.
    static const QRegularExpression relAttribute = attributePattern(QStringLiteral("rel"));
    static const QRegularExpression hrefAttribute = attributePattern(QStringLiteral("href"));
    std::vector<QUrl> found;
    // Only accepted links count towards the maximum; skipped tags do not use it up. Repeated
    // addresses are kept.
    for (auto it = linkTag.globalMatch(page); it.hasNext() && found.size() < maximumCount;) {
        auto tag = it.next().captured(0);
        auto rel = firstValue(relAttribute, tag);
        // A substring test, so "shortcut icon" and "apple-touch-icon" both pass.
        if (!rel || !rel->toLower().contains(u"icon")) continue;
        auto href = firstValue(hrefAttribute, tag);
        // An empty reference would resolve to the page itself, which is no icon.
        if (!href || href->trimmed().isEmpty()) continue;
        QUrl relative(decodedCharacterReferences(*href));
        if (!relative.isValid()) continue;
        auto url = base.resolved(relative);
        // Checked after resolving, since a relative link takes its scheme from the base;
        // "icon.png" on a page at /a/b becomes /a/icon.png. Inline data: links are dropped here.
        auto scheme = url.scheme().toLower();
        if (scheme == u"http" || scheme == u"https") found.push_back(url);
    }
    return found;
}

}  // namespace velmar::app::WebsiteIconLinks
