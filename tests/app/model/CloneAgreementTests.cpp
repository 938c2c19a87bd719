/*
 * Checks that the agreement's JSON is decoded strictly: a document is accepted with version v1 and
 * complete text in both languages, and refused otherwise, while extra members are ignored. The two
 * builders produce an acceptable document by default, so a test can spoil one part and know that
 * this part caused the refusal. The remaining tests read the shipped document and the error
 * message in its languages.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/model/CloneAgreement.h"
#include "tests/app/model/ModelTestSupport.h"

namespace velmar::app {
namespace {

using testing::shippedLocalization;

std::string translation(std::string sections = R"([{"id":"a","title":"T","body":"B"}])") {
    return R"({"title":"T","intro":"I","sections":)" + sections + "}";
}

// Only the zh block takes the given sections; en keeps the default ones, so a refusal comes from
// zh alone.
std::string document(std::string version, std::string zhSections = R"([{"id":"a","title":"T","body":"B"}])") {
    return R"({"version":")" + version + R"(","effectiveDate":"2025-06-01","supportEmail":"s@x",)" +
           R"("zh":)" + translation(zhSections) + R"(,"en":)" + translation() + "}";
}

TEST(CloneAgreementDocument, AcceptsOnlyVersionV1) {
    EXPECT_TRUE(CloneAgreementDocument::decode(document("v1")));
    // The comparison is exact: neither case nor a trailing space is forgiven.
    for (const char* version : {"V1", "v2", "v1 ", ""})
        EXPECT_FALSE(CloneAgreementDocument::decode(document(version))) << version;
}

TEST(CloneAgreementDocument, NeedsEveryMember) {
    EXPECT_FALSE(CloneAgreementDocument::decode(document("v1", R"([{"id":"a","title":"T"}])")));
    EXPECT_FALSE(CloneAgreementDocument::decode(
        R"({"version":"v1","effectiveDate":"d","supportEmail":"s","zh":{"title":"T","intro":"I"},"en":)" +
        translation() + "}"));
    EXPECT_FALSE(CloneAgreementDocument::decode(R"({"version":"v1"})"));
    EXPECT_FALSE(CloneAgreementDocument::decode("not json"));
    EXPECT_FALSE(CloneAgreementDocument::decode(document("v1", R"([{"id":1,"title":"T","body":"B"}])")));
}

TEST(CloneAgreementDocument, IgnoresExtraMembersAndAcceptsNoSections) {
    auto decoded = CloneAgreementDocument::decode(document("v1", "[]"));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->zh.sections.empty());
    std::string extra = document("v1", R"([{"id":"a","title":"T","body":"B","note":1}])");
    // Index 1 is just after the opening brace, so the extra member comes first and its trailing
    // comma joins it to "version".
    extra.insert(1, R"("extra":{"x":[1]},)");
    auto withExtras = CloneAgreementDocument::decode(extra);
    ASSERT_TRUE(withExtras);
    EXPECT_EQ(withExtras->zh.sections.at(0).body, "B");
    EXPECT_EQ(withExtras->supportEmail, "s@x");
}

TEST(CloneAgreementDocument, ShipsInBothLanguages) {
    const auto& shipped = CloneAgreementDocument::current();
    ASSERT_TRUE(shipped);
    EXPECT_EQ(shipped->version, "v1");
    EXPECT_FALSE(shipped->zh.sections.empty());
    EXPECT_EQ(shipped->zh.sections.size(), shipped->en.sections.size());
    // Comparing by index means that the sections must also come in the same order in both
    // languages.
    for (std::size_t i = 0; i < shipped->zh.sections.size(); ++i)
        EXPECT_EQ(shipped->zh.sections[i].id, shipped->en.sections[i].id);
}

TEST(CloneAgreementDocument, IsAbsentFromABundleWithoutIt) {
    EXPECT_FALSE(CloneAgreementDocument::load(Bundle("/nonexistent/Velmar.app")));
}

TEST(CloneAgreementError, SpeaksTheLanguageItWasMadeWith) {
    auto texts = shippedLocalization({"zh-Hans"});
    CloneAgreementError error{AppLanguage::english};
    std::string message = error.localizedDescription(texts);
    EXPECT_NE(message.find("Velmar"), std::string::npos);
    EXPECT_EQ(message.find("{appName}"), std::string::npos);
    // The localization is set up for Chinese, yet the error keeps the English it was constructed
    // with.
    EXPECT_EQ(message, texts.text("clone_agreement.required"_directKey, AppLanguage::english));
    EXPECT_NE(message, CloneAgreementError{AppLanguage::simplifiedChinese}.localizedDescription(texts));
    // `system` resolves at the time the message is given.
    EXPECT_EQ(CloneAgreementError{AppLanguage::system}.localizedDescription(texts),
              CloneAgreementError{AppLanguage::simplifiedChinese}.localizedDescription(texts));
}

}  // namespace
}  // namespace velmar::app
