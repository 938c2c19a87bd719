#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

// The icon links of a web page: what its <link rel="…icon…" href="…"> tags point to.
namespace velmar::app::WebsiteIconLinks {

// Absolute http and https addresses, in document order, resolved against `base`; the first
// `maximumCount` of them.
std::vector<QUrl> scan(const QByteArray& body, const QUrl& base,
                       std::size_t maximumCount = std::numeric_limits<std::size_t>::max());

// The value of an attribute in one tag; none when it is not there.
std::optional<QString> attributeValue(const QString& tag, const QString& name);

// Named (&amp; &quot; &#39; &apos; &lt; &gt; &nbsp;) and numeric character references
// decoded; a numeric reference that names no Unicode scalar value stays as written.
QString decodedCharacterReferences(QString text);

}  // namespace velmar::app::WebsiteIconLinks
