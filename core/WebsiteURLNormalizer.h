#pragma once

#include <QUrl>
#include <optional>
#include <string>

// What a user types as a website address, made into an absolute web address or refused.
namespace velmar::core::WebsiteURLNormalizer {

// Trimmed, "https://" put in front when no scheme separator is typed, then only http and
// https addresses with a valid host, scheme and host in lower case; the rest stays as
// typed. None for anything else, so no other scheme ever reaches the store: text that names
// another scheme without "://" ("javascript:…", "mailto:…") is refused too.
std::optional<QUrl> normalizedURL(const std::string& text);

// The lower-cased scheme the trimmed text names, if any: the part before "://", or before a
// lone ":" unless what follows is a port ("localhost:3000", "example.com:8080/x" name none).
std::optional<QString> typedScheme(const std::string& text);

// A short name for the site of an address ("GitHub", "My Blog", "localhost"); none without
// a host.
std::optional<std::string> siteName(const QUrl& address);

// The host arrives in lower case: "localhost", an IPv6 literal, a dotted-quad IPv4 address,
// or a name of at least two labels whose last label has two or more characters.
bool isValidHost(const QString& host);

// Four dot-separated decimal numbers from 0 to 255.
bool isIPv4Address(const QString& host);

}  // namespace velmar::core::WebsiteURLNormalizer
