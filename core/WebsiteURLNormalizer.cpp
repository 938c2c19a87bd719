/*
 * Turns typed text into an absolute http or https address, and derives a short display name from a
 * parsed one. On the first path typedScheme turns away foreign schemes before any prefix is added,
 * QUrl parses strictly, isValidHost judges the lower-cased host, and an IPv4 result is read again
 * from the text as typed. siteName is a separate path that starts from a QUrl and does not
 * validate its host. No state passes between calls: the static tables and patterns are built on
 * first use and then only read.
 */
#include "core/WebsiteURLNormalizer.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <map>
#include <set>

namespace velmar::core::WebsiteURLNormalizer {
namespace {

// The DNS limit for one label, compared here with UTF-16 units rather than encoded bytes.
constexpr qsizetype maximumLabelLength = 63;

// Wider than the ASCII digits: "²" and "Ⅷ" count as numeric too.
bool isNumeric(QChar character) {
    auto category = character.category();
    return category == QChar::Number_DecimalDigit || category == QChar::Number_Letter ||
           category == QChar::Number_Other;
}

// The parsed flag covers empty text, other characters and overflow; "256" parses but fails the
// range. toInt also takes a sign ("+5"), so decimalIPv4 tests for plain digits first.
bool isOctet(const QString& label) {
    bool parsed = false;
    int value = label.toInt(&parsed, 10);
    return parsed && value >= 0 && value <= 255;
}

// Letters of any script pass, so international names are accepted: "my-site" is a label, "-site"
// and "my_site" are not.
bool isHostLabel(const QString& label) {
    if (label.isEmpty() || label.size() > maximumLabelLength) return false;
    if (label.startsWith(u'-') || label.endsWith(u'-')) return false;
    return std::ranges::all_of(label, [](QChar c) { return c.isLetter() || isNumeric(c) || c == u'-'; });
}

// Labels that belong to the suffix when a two-letter label follows, as "co" does in
// "example.co.uk".
const std::set<QString>& secondLevelLabels() {
    static const std::set<QString> labels{"ac", "co", "com", "edu", "gov", "net", "org"};
    return labels;
}

// Keyed by the lower-case site label, not the whole host, so the ending does not matter. siteName
// fetches "chat" with at(), which throws if that entry is removed.
const std::map<QString, std::string>& knownSiteNames() {
    static const std::map<QString, std::string> names{
        {"baidu", "百度"},   {"bilibili", "哔哩哔哩"}, {"chat", "ChatGPT"}, {"claude", "Claude"},
        {"figma", "Figma"},  {"github", "GitHub"},     {"google", "Google"}, {"jd", "京东"},
        {"notion", "Notion"}, {"openai", "OpenAI"},    {"slack", "Slack"},   {"taobao", "淘宝"},
        {"weibo", "微博"},   {"youtube", "YouTube"},   {"zhihu", "知乎"},
    };
    return names;
}

// The host on which ChatGPT was served under its maker's own domain.
constexpr auto legacyChatHost = u"chat.openai.com";

// The host as it was typed in an address that has "://": between it and the first "/", "?"
// or "#", without user information and port, lower-cased.
QString typedHost(const QString& address) {
    static const QRegularExpression authorityEnd(QStringLiteral("[/?#]"));
    // Relies on "://" being present; normalizedURL has added it by then if it was not typed.
    auto authority = address.mid(address.indexOf(u"://") + 3);
    if (auto end = authority.indexOf(authorityEnd); end >= 0) authority.truncate(end);
    // Without an "@" lastIndexOf gives -1, and mid(0) keeps the whole text.
    authority = authority.mid(authority.lastIndexOf(u'@') + 1);
    // In a bracketed IPv6 host the last colon may belong to the address, so nothing is cut there.
    if (auto port = authority.lastIndexOf(u':'); port >= 0 && !authority.startsWith(u'[')) authority.truncate(port);
    return authority.toLower();
}

// Four decimal labels from 0 to 255 (leading zeros allowed: 010 is 10) as the address they
// name; none for any other text.
std::optional<QString> decimalIPv4(const QString& host) {
    // Empty parts are kept so that "1.2.3.4." counts five labels and is refused.
    auto labels = host.split(u'.', Qt::KeepEmptyParts);
    if (labels.size() != 4) return std::nullopt;
    QStringList octets;
    for (const auto& label : labels) {
        if (label.isEmpty() || !std::ranges::all_of(label, [](QChar c) { return c >= u'0' && c <= u'9'; }) ||
            !isOctet(label))
            return std::nullopt;
        // Going through the number drops leading zeros: "010" becomes "10".
        octets.push_back(QString::number(label.toInt()));
    }
    return octets.join(u'.');
}

// "my-blog" becomes "My Blog". Doubled hyphens leave empty words, which are passed over here and
// joined as extra spaces.
QString capitalizedWords(QString label) {
    auto words = label.replace(u'-', u' ').split(u' ');
    for (auto& word : words)
        if (!word.isEmpty()) word = word.left(1).toUpper() + word.mid(1).toLower();
    return words.join(u' ');
}

}  // namespace

std::optional<QString> typedScheme(const std::string& text) {
    static const QRegularExpression schemeSyntax(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*$"));
    // Digits up to the end, or up to a "/", "?" or "#". So "localhost:3000/x" has a port, while
    // "tel:555-1234" names the scheme "tel".
    static const QRegularExpression portThenPath(QStringLiteral("^[0-9]+(?:[/?#].*)?$"),
                                                 QRegularExpression::DotMatchesEverythingOption);
    auto trimmed = QString::fromStdString(text).trimmed();
    auto separator = trimmed.indexOf(u"://");
    bool explicitSeparator = separator >= 0;
    if (!explicitSeparator) separator = trimmed.indexOf(u':');
    // Covers both no colon at all (-1) and a colon with nothing before it (0).
    if (separator <= 0) return std::nullopt;
    auto candidate = trimmed.left(separator);
    // A colon further along is no scheme separator: "example.com/a:b" gives "example.com/a", whose
    // slash fails the syntax.
    if (!schemeSyntax.match(candidate).hasMatch()) return std::nullopt;
    // "host:port" is an address, not a scheme.
    if (!explicitSeparator && portThenPath.match(trimmed.mid(separator + 1)).hasMatch()) return std::nullopt;
    return candidate.toLower();
}

std::optional<std::string> siteName(const QUrl& address) {
    auto host = address.host().toLower();
    if (host.isEmpty()) return std::nullopt;
    QString trimmed = host;
    while (trimmed.startsWith(u'.')) trimmed.remove(0, 1);
    while (trimmed.endsWith(u'.')) trimmed.chop(1);
    if (trimmed == u"localhost" || trimmed.contains(u':') || isIPv4Address(trimmed)) return trimmed.toStdString();
    auto labels = trimmed.split(u'.', Qt::SkipEmptyParts);
    if (labels.isEmpty()) return std::nullopt;
    if (labels.size() == 1) return labels.front().toStdString();
    QString siteLabel;
    auto count = labels.size();
    // "github.com" gives "github", "docs.example.com" gives "example", and "blog.example.co.uk"
    // also gives "example" because "co" stands before a two-letter label. Handling two labels
    // first guarantees that count - 3 is a valid index below.
    if (count == 2)
        siteLabel = labels[0];
    else if (labels[count - 1].size() == 2 && secondLevelLabels().contains(labels[count - 2]))
        siteLabel = labels[count - 3];
    else
        siteLabel = labels[count - 2];
    // Must come before the table lookup, where the label "openai" would give "OpenAI".
    if (host == legacyChatHost) return knownSiteNames().at("chat");
    if (auto known = knownSiteNames().find(siteLabel); known != knownSiteNames().end()) return known->second;
    return capitalizedWords(siteLabel).toStdString();
}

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
    // Refuses "a..b" and a leading or trailing dot. It also has to precede the numeric test, which
    // an empty label would pass.
    if (std::ranges::any_of(labels, &QString::isEmpty)) return false;
    bool allNumeric = std::ranges::all_of(
        labels, [](const QString& label) { return std::ranges::all_of(label, isNumeric); });
    // A host of numbers alone is either a full IPv4 address or nothing: "1.2.3" is not tried as a
    // name.
    if (allNumeric) return labels.size() == 4 && std::ranges::all_of(labels, isOctet);
    return labels.last().size() >= 2 && std::ranges::all_of(labels, isHostLabel);
}

std::optional<QUrl> normalizedURL(const std::string& text) {
    auto trimmed = QString::fromStdString(text).trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (auto scheme = typedScheme(text); scheme && *scheme != u"http" && *scheme != u"https") return std::nullopt;
    if (!trimmed.contains(u"://")) trimmed.prepend(u"https://");
    // Strict mode refuses malformed text that the tolerant mode would try to repair.
    QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    auto scheme = url.scheme().toLower();
    // Needed besides typedScheme: text whose "://" follows something that is no scheme gets no
    // prefix and can parse without a scheme.
    if (scheme != u"http" && scheme != u"https") return std::nullopt;
    auto host = url.host().toLower();
    if (host.isEmpty() || !isValidHost(host)) return std::nullopt;
    // The parser reads shorthand ("127.1"), octal ("010.0.0.1"), hexadecimal ("0x7f.0.0.1")
    // and single-number ("2130706433") hosts as other addresses; only four decimal labels, read
    // as decimal, are an address.
    if (isIPv4Address(host)) {
        auto typed = decimalIPv4(typedHost(trimmed));
        if (!typed) return std::nullopt;
        host = *typed;
    }
    url.setScheme(scheme);
    url.setHost(host);
    // The setters can leave the address invalid, so it is tested once more.
    if (!url.isValid()) return std::nullopt;
    return url;
}

}  // namespace velmar::core::WebsiteURLNormalizer
