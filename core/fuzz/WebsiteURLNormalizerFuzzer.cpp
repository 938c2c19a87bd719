// Feeds text, as a user types it or a site's address arrives, to the address normalizer.
// Whatever it accepts must be an absolute http or https address with a valid lower-case host,
// and normalizing its text again must give the same text (a sheet shows the text and
// normalizes it again).
#include <QUrl>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/WebsiteURLNormalizer.h"

using namespace velmar::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)WebsiteURLNormalizer::typedScheme(text);
    const auto url = WebsiteURLNormalizer::normalizedURL(text);
    if (!url) return 0;
    const auto scheme = url->scheme();
    const auto host = url->host();
    if (!url->isValid() || (scheme != u"http" && scheme != u"https") || host.isEmpty() || host != host.toLower() ||
        !WebsiteURLNormalizer::isValidHost(host))
        std::abort();
    const auto text2 = url->toString(QUrl::FullyEncoded).toStdString();
    const auto again = WebsiteURLNormalizer::normalizedURL(text2);
    if (!again || again->toString(QUrl::FullyEncoded).toStdString() != text2) std::abort();
    (void)WebsiteURLNormalizer::siteName(*url);
    return 0;
}
