// The clone agreement's consent record, the content upgrade offer and the feedback address.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QUrlQuery>

#include "app/store/CloneAgreementConsentStore.h"
#include "app/store/CloneContentUpgrade.h"
#include "app/store/FeedbackContext.h"
#include "tests/app/model/ModelTestSupport.h"

namespace velmar::app::testing {
namespace {

// Localization whose system language is the first preferred one given.
std::shared_ptr<const Localization> preferring(std::string language) {
    // The language list is fixed here, so what AppLanguage::system resolves to does not depend on
    // the machine the tests run on.
    auto preferences = std::make_shared<FixedLanguagePreferences>();
    preferences->preferred = {std::move(language)};
    return std::make_shared<Localization>(preferences, std::vector<Bundle>{Bundle::compiledIn()}, Bundle::compiledIn());
}

// The settings live in a temporary folder of the fixture's own, so no test sees another's record.
// The folder must be declared before the settings: their path comes from it, and members are
// destroyed in reverse order, so the fixture lets go of the settings before the folder is removed.
class ConsentTest : public ::testing::Test {
public:
    QTemporaryDir folder;
    std::shared_ptr<QSettings> defaults =
        std::make_shared<QSettings>(folder.filePath("settings.ini"), QSettings::IniFormat);

    // Puts a record in place without going through accept(), so a test can store text that
    // accept() would not write. The key has to be the one the consent store reads.
    void store(const std::string& json) { defaults->setValue("appCloningAgreementAcceptance", QByteArray::fromStdString(json)); }
};

TEST_F(ConsentTest, AnAcceptanceUnderTheSystemLanguageStoresTheLanguageItResolvesTo) {
    // Neither preferred language is itself the stored code: Traditional Chinese resolves to
    // zh-Hans and French falls back to en. Both passes share one settings object, so the second
    // acceptance replaces the first.
    for (auto [preferred, code] : {std::pair{"zh-Hant-TW", "zh-Hans"}, std::pair{"fr-FR", "en"}}) {
        CloneAgreementConsentStore consent(defaults, preferring(preferred));
        // A quarter of a second is exact in binary, so the equality check below also shows that
        // the fraction survives being stored and read back.
        auto moment = Timestamp::fromUnixSeconds(1'700'000'000.25);
        ASSERT_TRUE(consent.accept(AppLanguage::system, moment));
        EXPECT_EQ(consent.record(), (CloneAgreementConsentStore::Record{"v1", moment, code}));
        EXPECT_TRUE(consent.hasAcceptedCurrentAgreement());
        // Another store over the same settings reads it back.
        EXPECT_TRUE(CloneAgreementConsentStore(defaults, preferring("en")).hasAcceptedCurrentAgreement());
    }
}

TEST_F(ConsentTest, RecordsThatDoNotReadAsAnAcceptanceCountAsNone) {
    CloneAgreementConsentStore consent(defaults, preferring("en"));
    // The entries up to the list [1,2] differ from a readable record in one member: a language
    // code in the wrong case, the unresolved "system", a language without a bundle, a date out of
    // range, a date that is text. The last two are not JSON objects of the right shape at all.
    for (const char* json : {R"({"version":"v1","acceptedAt":7e8,"language":"EN"})",
                             R"({"version":"v1","acceptedAt":7e8,"language":"system"})",
                             R"({"version":"v1","acceptedAt":7e8,"language":"fr"})",
                             R"({"version":"v1","acceptedAt":-978307200,"language":"en"})",
                             R"({"version":"v1","acceptedAt":"soon","language":"en"})", R"([1,2])", "not json"}) {
        store(json);
        EXPECT_EQ(consent.record(), std::nullopt) << json;
        EXPECT_FALSE(consent.hasAcceptedCurrentAgreement()) << json;
    }
    // A record of another agreement version is still readable, so record() returns it, but it does
    // not count as consent to the current one. It also shows that store() writes where the consent
    // store looks; otherwise the refusals above would prove nothing.
    store(R"({"version":"v2","acceptedAt":7e8,"language":"zh-Hans"})");
    EXPECT_TRUE(consent.record());
    EXPECT_FALSE(consent.hasAcceptedCurrentAgreement());
}

TEST_F(ConsentTest, WithoutSettingsTheRecordLastsAsLongAsItsStore) {
    // With null settings the acceptance is held in the store object, so a second store over null
    // settings starts without one.
    CloneAgreementConsentStore first(nullptr, preferring("en"));
    ASSERT_TRUE(first.accept(AppLanguage::english, Timestamp::now()));
    EXPECT_TRUE(first.hasAcceptedCurrentAgreement());
    EXPECT_FALSE(CloneAgreementConsentStore(nullptr, preferring("en")).hasAcceptedCurrentAgreement());
}

struct UpgradeCase {
    const char* cloneVersion;
    const char* applicationVersion;
    bool offered;
};

class ContentUpgradeTest : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(ContentUpgradeTest, OffersOnlyANewerSourceVersion) {
    CloneProfile clone;
    clone.id = Uuid::random();
    clone.version = GetParam().cloneVersion;
    // The clone has to be ready, or the offer would be refused for its state and the versions
    // would not matter.
    clone.installationState = CloneInstallationState::ready;
    ApplicationDescriptor source;
    source.version = GetParam().applicationVersion;
    auto offer = CloneContentUpgrade::make(clone, source);
    ASSERT_EQ(offer.has_value(), GetParam().offered);
    if (offer) {
        // The offer carries the versions as they were given: for " 2.0 " the expected value still
        // has its spaces, though the comparison ignores them.
        EXPECT_EQ(*offer, (CloneContentUpgrade{clone.id, clone.version, source.version}));
    }
}

// Parts compare as numbers, so 1.10 is newer than 1.9 and 1.01 equals 1.1. Letter case and
// surrounding spaces do not count, a further part makes 1.0.1 newer than 1.0, and a blank version
// on either side means no offer.
INSTANTIATE_TEST_SUITE_P(Versions, ContentUpgradeTest,
                         ::testing::Values(UpgradeCase{"1.9", "1.10", true}, UpgradeCase{"1.10", "1.10", false},
                                           UpgradeCase{"1.10", "1.9", false}, UpgradeCase{"2.0a", "2.0A", false},
                                           UpgradeCase{"1.0", " 2.0 ", true}, UpgradeCase{"1.0", " \n", false},
                                           UpgradeCase{"", "1.0", false}, UpgradeCase{"1.01", "1.1", false},
                                           UpgradeCase{"1.0", "1.0.1", true}));

TEST(ContentUpgrade, NoOfferForACloneThatIsNotReadyOrWithoutSource) {
    CloneProfile clone;
    clone.version = "1.0";
    ApplicationDescriptor source;
    source.version = "2.0";
    // Going from 1.0 to 2.0 would be offered to a ready clone, so here the state alone decides.
    for (auto state : {CloneInstallationState::creating, CloneInstallationState::updating,
                       CloneInstallationState::deleting, CloneInstallationState::unavailable}) {
        clone.installationState = state;
        EXPECT_FALSE(CloneContentUpgrade::make(clone, source));
    }
    // Ready again, so that the absent source is the one reason left for refusing.
    clone.installationState = CloneInstallationState::ready;
    EXPECT_FALSE(CloneContentUpgrade::make(clone, std::nullopt));
}

// Keeps the items in the order of the URL, so tests can compare the whole query or pick an item by
// its position. Decoding fully lets them compare plain text such as "Debian 12 (6.1.0)".
std::vector<std::pair<QString, QString>> queryOf(const QUrl& url) {
    auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    return {items.begin(), items.end()};
}

TEST(FeedbackURL, CarriesTheContextVersionsLanguageAndOnlyAnAcceptableErrorCode) {
    // No application version is given, which the URL reports as "unknown". The system language is
    // Chinese, so an explicit English and AppLanguage::system lead to different language items.
    FeedbackEnvironment environment{std::nullopt, "Debian 12 (6.1.0)", preferring("zh-CN")};
    auto url = feedbackURL(FeedbackContext::applicationUninstall, AppLanguage::english, std::nullopt, environment);
    EXPECT_EQ(url.adjusted(QUrl::RemoveQuery), feedbackPageURL());
    EXPECT_EQ(queryOf(url), (std::vector<std::pair<QString, QString>>{{"context", "application_uninstall"},
                                                                     {"app_version", "unknown"},
                                                                     {"macos_version", "Debian 12 (6.1.0)"},
                                                                     {"language", "en"}}));
    EXPECT_EQ(queryOf(feedbackURL(FeedbackContext::helper, AppLanguage::system, {}, environment))[3].second, "zh-Hans");

    // 64 characters are the most an error code may have. One more and the code is left out whole,
    // not cut; an empty code, a space or a slash has the same effect, while letters, digits,
    // hyphen, dot and underscore pass.
    std::string longest(64, 'a');
    for (auto [code, sent] : {std::pair{longest, true}, std::pair{longest + "a", false}, std::pair{std::string(), false},
                              std::pair{std::string("a b"), false}, std::pair{std::string("a/b"), false},
                              std::pair{std::string("E-1.x_2"), true}}) {
        auto items = queryOf(feedbackURL(FeedbackContext::settings, AppLanguage::english, code, environment));
        // Four items are there in either case and the code comes as a fifth. The assertion stops
        // the test before items[4] could be read out of range.
        ASSERT_EQ(items.size(), sent ? 5u : 4u) << code;
        if (sent) {
            EXPECT_EQ(items[4], (std::pair<QString, QString>{"error_code", QString::fromStdString(code)}));
        }
    }

    // Unlike an error code, a version that is too long is shortened: of 40 characters the first 32
    // are sent.
    environment.applicationVersion = std::string(40, '9');
    EXPECT_EQ(queryOf(feedbackURL(FeedbackContext::settings, AppLanguage::english, {}, environment))[1].second,
              QString(32, '9'));
}

TEST(FeedbackURL, ContextsAreMadeOnlyFromTheirExactRawValues) {
    EXPECT_EQ(feedbackContextFrom("helper"), FeedbackContext::helper);
    EXPECT_EQ(feedbackContextFrom("application_clone_creation"), FeedbackContext::applicationCloneCreation);
    // Matching is case sensitive, so a capital letter is enough to make the value unknown.
    EXPECT_EQ(feedbackContextFrom("Helper"), std::nullopt);
    EXPECT_EQ(feedbackContextFrom("feedback"), std::nullopt);
}

}  // namespace
}  // namespace velmar::app::testing
