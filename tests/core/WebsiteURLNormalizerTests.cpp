// Typed website addresses: what is accepted, how it is written back, and which hosts pass.
#include <gtest/gtest.h>

#include "core/WebsiteURLNormalizer.h"

namespace velmar::core::testing {
namespace {

namespace Normalizer = WebsiteURLNormalizer;

// Typed text and hosts are run through the normalizer's functions, mostly from tables in which
// each row is one test. A row's name becomes part of the test's name, so it must be unique within
// its table and hold only letters, digits or underscores. An empty optional in a row means that
// the function must give no result. Some inputs appear in more than one table, such as
// javascript:alert(1), whose scheme is recognised but whose address is refused, so a changed rule
// can show up in several suites.
struct AddressCase {
    const char* name;
    const char* typed;
    std::optional<const char*> normalized;  // none: refused
};

class NormalizedURLTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(NormalizedURLTest, AcceptsOnlyWebAddresses) {
    auto url = Normalizer::normalizedURL(GetParam().typed);
    if (!GetParam().normalized) {
        // The message is built only if the check fails, and then url holds a value, so an empty
        // optional is never dereferenced here.
        EXPECT_EQ(url, std::nullopt) << url->toString().toStdString();
        return;
    }
    ASSERT_TRUE(url.has_value());
    // Full encoding makes the comparison plain ASCII: "Bücher.DE/Straße" is expected with its host
    // as xn--bcher-kva.de and the ß of its path as %C3%9F.
    EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), *GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, NormalizedURLTest,
    ::testing::Values(
        AddressCase{"noSchemeGetsHttps", "example.com", "https://example.com"},
        AddressCase{"blanksTrimmed", " \n\texample.com/a \n", "https://example.com/a"},
        AddressCase{"portAndPathKept", "example.com:8080/docs/x", "https://example.com:8080/docs/x"},
        AddressCase{"schemeAndHostLowered", "HTTP://WWW.Example.COM/Path?Q=Upper#Frag",
                    "http://www.example.com/Path?Q=Upper#Frag"},
        AddressCase{"localhostWithPort", "localhost:3000", "https://localhost:3000"},
        AddressCase{"ipv4", "http://192.168.0.1/", "http://192.168.0.1/"},
        AddressCase{"ipv6", "http://[::1]:8080/", "http://[::1]:8080/"},
        AddressCase{"blank", " \n ", std::nullopt},
        AddressCase{"singleLabel", "intranet", std::nullopt},
        AddressCase{"ftpScheme", "ftp://example.com/file", std::nullopt},
        AddressCase{"fileScheme", "file:///etc/passwd", std::nullopt},
        AddressCase{"javascriptScheme", "javascript://example.com/%0Aalert(1)", std::nullopt},
        AddressCase{"separatorOnlyInQuery", "example.com/?next=https://other.org", std::nullopt},
        AddressCase{"noHost", "https:///path", std::nullopt},
        AddressCase{"badHost", "https://exa_mple.com", std::nullopt},
        AddressCase{"explicitHttpKept", "http://example.com", "http://example.com"},
        AddressCase{"twoLabelHostWithPortNoScheme", "example.com:8080", "https://example.com:8080"},
        AddressCase{"idnHostLowered", "Bücher.DE/Straße", "https://xn--bcher-kva.de/Stra%C3%9Fe"},
        AddressCase{"spaceInsideHost", "exa mple.com", std::nullopt},
        AddressCase{"wordsWithSpaces", "my favourite site", std::nullopt},
        AddressCase{"javascriptWithoutSlashes", "javascript:alert(1)", std::nullopt},
        AddressCase{"javascriptUserInfoTrick", "javascript:x@example.com", std::nullopt},
        AddressCase{"mailtoWithoutSlashes", "mailto:someone@example.com", std::nullopt},
        AddressCase{"fileWithoutSlashes", "file:/etc/passwd", std::nullopt},
        AddressCase{"ftpWithoutSlashes", "ftp:example.com", std::nullopt},
        // Numeric hosts are four decimal labels, read as decimal; other numeric forms that the
        // parser would read as another address are refused.
        AddressCase{"ipv4LeadingZerosAreDecimal", "010.0.0.1", "https://10.0.0.1"},
        AddressCase{"ipv4WithUserAndPort", "http://me@192.168.000.010:8080/x", "http://me@192.168.0.10:8080/x"},
        AddressCase{"singleNumberHost", "2130706433", std::nullopt},
        AddressCase{"shorthandHost", "http://127.1/", std::nullopt},
        AddressCase{"hexadecimalHost", "http://0x7f.0.0.1/", std::nullopt},
        AddressCase{"hexadecimalLastLabel", "http://1.2.3.0x04/", std::nullopt},
        AddressCase{"octalInShorthand", "0177.1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The host is a QString, unlike the text in the other tables, because some rows build it from
// repeated characters or from UTF-8.
struct HostCase {
    const char* name;
    QString host;
    bool valid;
};

class ValidHostTest : public ::testing::TestWithParam<HostCase> {};

// Only the bare host is judged, without scheme or port, and an IPv6 address comes without its
// brackets, as QUrl::host gives it.
TEST_P(ValidHostTest, JudgesLabels) { EXPECT_EQ(Normalizer::isValidHost(GetParam().host), GetParam().valid); }

// Several rows sit on either side of a limit: a label may have 63 characters but not 64, the last
// label needs at least two, and an octet ends at 255. Hyphens may stand only inside a label. A
// host made of numbers alone must have exactly four of them, so 10.0.1 and 1.2.3.4.5 both fail. A
// trailing dot is refused here, although siteName accepts one.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ValidHostTest,
    ::testing::Values(HostCase{"localhost", "localhost", true}, HostCase{"ipv6Literal", "::1", true},
                      HostCase{"doubledDot", "a..com", false}, HostCase{"leadingDot", ".example.com", false},
                      HostCase{"trailingDot", "example.com.", false}, HostCase{"lastLabelOneChar", "example.c", false},
                      HostCase{"lastLabelTwoChars", "example.co", true},
                      HostCase{"leadingHyphen", "-shop.com", false}, HostCase{"trailingHyphen", "shop-.com", false},
                      HostCase{"innerHyphen", "my-shop.com", true},
                      HostCase{"label63", QString(63, u'a') + ".com", true},
                      HostCase{"label64", QString(64, u'a') + ".com", false},
                      HostCase{"ipv4", "10.0.0.255", true}, HostCase{"ipv4LeadingZero", "010.0.0.1", true},
                      HostCase{"octetTooLarge", "10.0.0.256", false}, HostCase{"threeNumbers", "10.0.1", false},
                      HostCase{"fiveNumbers", "1.2.3.4.5", false}, HostCase{"twoNumbers", "1.2", false},
                      HostCase{"chineseLabels", QString::fromUtf8("例子.中国"), true},
                      HostCase{"underscore", "a_b.com", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Counting the parts is not enough: "1..2.3" splits into four at its dots, but the second is
// empty. Each part must be a number from 0 to 255.
TEST(IPv4AddressTest, FourOctetsOnly) {
    EXPECT_TRUE(Normalizer::isIPv4Address("127.0.0.1"));
    EXPECT_TRUE(Normalizer::isIPv4Address("255.255.255.255"));
    EXPECT_FALSE(Normalizer::isIPv4Address("256.0.0.1"));
    EXPECT_FALSE(Normalizer::isIPv4Address("1.2.3"));
    EXPECT_FALSE(Normalizer::isIPv4Address("1..2.3"));
    EXPECT_FALSE(Normalizer::isIPv4Address("a.b.c.d"));
}

struct SchemeCase {
    const char* name;
    const char* typed;
    std::optional<const char*> scheme;
};

class TypedSchemeTest : public ::testing::TestWithParam<SchemeCase> {};

// A port after a host is no scheme; a scheme is named with or without "://".
TEST_P(TypedSchemeTest, TellsSchemesFromPorts) {
    // The text is passed as typed, before any https is added, so surrounding blanks and capitals
    // are for typedScheme to deal with.
    auto scheme = Normalizer::typedScheme(GetParam().typed);
    if (!GetParam().scheme) {
        EXPECT_EQ(scheme, std::nullopt) << scheme->toStdString();
        return;
    }
    ASSERT_TRUE(scheme.has_value());
    EXPECT_EQ(scheme->toStdString(), *GetParam().scheme);
}

// "localhost:3000" and "tel:+123" look alike up to the colon; what follows tells them apart. 3000,
// 8080/x and 8080?a=1 start with a port number, while +123 and alert(1) do not. A colon inside the
// brackets of an IPv6 address, or later on in a query, does not make a scheme either.
INSTANTIATE_TEST_SUITE_P(
    Typed, TypedSchemeTest,
    ::testing::Values(SchemeCase{"plainHost", "example.com", std::nullopt},
                      SchemeCase{"localhostPort", "localhost:3000", std::nullopt},
                      SchemeCase{"hostPortPath", "example.com:8080/x", std::nullopt},
                      SchemeCase{"hostPortQuery", " example.com:8080?a=1 ", std::nullopt},
                      SchemeCase{"ipv6Literal", "[::1]:80", std::nullopt},
                      SchemeCase{"separatorInQuery", "example.com/?next=https://other.org", std::nullopt},
                      SchemeCase{"https", "HTTPS://example.com", "https"},
                      SchemeCase{"ftp", "ftp://example.com", "ftp"},
                      SchemeCase{"javascript", "javascript:alert(1)", "javascript"},
                      SchemeCase{"mailto", "mailto:a@example.com", "mailto"},
                      SchemeCase{"tel", "tel:+123", "tel"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SiteNameCase {
    const char* name;
    const char* address;
    std::optional<const char*> siteName;
};

class SiteNameTest : public ::testing::TestWithParam<SiteNameCase> {};

TEST_P(SiteNameTest, NamesTheSite) {
    auto name = Normalizer::siteName(QUrl(QString::fromUtf8(GetParam().address)));
    if (!GetParam().siteName) {
        EXPECT_EQ(name, std::nullopt) << *name;
        return;
    }
    EXPECT_EQ(name, std::optional<std::string>(*GetParam().siteName));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SiteNameTest,
    ::testing::Values(SiteNameCase{"localhost", "http://localhost:3000/", "localhost"},
                      SiteNameCase{"ipv4", "http://192.168.1.20/", "192.168.1.20"},
                      SiteNameCase{"ipv6", "http://[::1]/", "::1"},
                      SiteNameCase{"knownLabel", "https://github.com/x", "GitHub"},
                      SiteNameCase{"hyphenatedWords", "https://my-blog.net", "My Blog"},
                      SiteNameCase{"trailingDot", "https://github.com./", "GitHub"},
                      SiteNameCase{"oneLabel", "http://Intranet/", "intranet"},
                      SiteNameCase{"countrySecondLevel", "https://www.shop.co.uk", "Shop"},
                      SiteNameCase{"countrySecondLevelShort", "https://blog.co.uk", "Blog"},
                      SiteNameCase{"subdomain", "https://mail.shop.com", "Shop"},
                      SiteNameCase{"notSecondLevel", "https://shop.io.uk", "Io"},
                      SiteNameCase{"chineseKnown", "https://www.zhihu.com/", "知乎"},
                      SiteNameCase{"legacyChatHost", "https://chat.openai.com/", "ChatGPT"},
                      SiteNameCase{"openai", "https://openai.com/", "OpenAI"},
                      SiteNameCase{"noHost", "mailto:a@example.com", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::core::testing
