// Feeds a web page's bytes, as a site serves them, to the scan for its icon links. Every
// address found must be an absolute web address; every link found must come from a link tag;
// a scan for the first links gives those of the whole scan.
#include <QByteArray>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "app/desktop/WebsiteIconLinks.h"

using namespace velmar::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray page(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const QUrl base(QStringLiteral("https://example.com/dir/page?q=1"));
    const auto links = WebsiteIconLinks::scan(page, base);
    if (static_cast<qsizetype>(links.size()) > page.count("<") + 1) std::abort();
    for (const auto& link : links) {
        const auto scheme = link.scheme().toLower();
        if (!link.isValid() || link.isRelative() || (scheme != u"http" && scheme != u"https")) std::abort();
    }
    // A scan that stops early gives the first of the same links.
    const auto first = WebsiteIconLinks::scan(page, base, 3);
    if (!std::equal(first.begin(), first.end(), links.begin(), links.begin() + std::min<std::size_t>(links.size(), 3)) ||
        first.size() != std::min<std::size_t>(links.size(), 3))
        std::abort();
    // The character references alone, on the page as text.
    (void)WebsiteIconLinks::decodedCharacterReferences(QString::fromLatin1(page));
    return 0;
}
