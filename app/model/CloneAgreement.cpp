/*
 * Loads the clone agreement from a bundle and checks it before anyone can use it. `load` finds and
 * reads the resource, `decode` turns it into a document, and `current` keeps the result for the
 * process. Missing files, malformed JSON and another version all end as an empty optional, so
 * callers cannot tell them apart.
 */
#include "app/model/CloneAgreement.h"

#include "platform/values/JsonFields.h"

namespace velmar::app {

namespace {

using json::Json;

// The second parameter is unnamed because the section's text does not depend on it; `readArray`
// takes this function as its element reader.
CloneAgreementDocument::Section sectionFromJson(const Json& value, std::string_view) {
    return {json::readString(value, "id"), json::readString(value, "title"), json::readString(value, "body")};
}

CloneAgreementDocument::Translation translationFromJson(const Json& value) {
    return {json::readString(value, "title"), json::readString(value, "intro"),
            json::readArray(value, "sections", sectionFromJson)};
}

}  // namespace

std::optional<CloneAgreementDocument> CloneAgreementDocument::decode(std::string_view jsonText) {
    auto parsed = json::parse(jsonText);
    if (!parsed) return std::nullopt;
    // The field readers throw on a missing or mistyped member, so one bad section in either
    // translation rejects the whole document. Both "zh" and "en" are required.
    try {
        const Json& value = *parsed;
        CloneAgreementDocument document{json::readString(value, "version"),
                                        json::readString(value, "effectiveDate"),
                                        json::readString(value, "supportEmail"),
                                        translationFromJson(json::requireMember(value, "zh")),
                                        translationFromJson(json::requireMember(value, "en"))};
        // Compared as a whole string, so "v1.0" is refused as well.
        if (document.version != acceptedVersion) return std::nullopt;
        return document;
    } catch (const json::FieldError&) {
        return std::nullopt;
    }
}

std::optional<CloneAgreementDocument> CloneAgreementDocument::load(const Bundle& bundle) {
    auto path = bundle.resourcePath(resourceName, "json");
    if (!path) return std::nullopt;
    auto data = readResourceFile(*path);
    if (!data) return std::nullopt;
    return decode(textOf(*data));
}

const std::optional<CloneAgreementDocument>& CloneAgreementDocument::current() {
    // The initialization runs once, even with several threads calling. A failed load is kept too:
    // later calls return none without trying again.
    static const std::optional<CloneAgreementDocument> document = load();
    return document;
}

std::string CloneAgreementError::localizedDescription(const Localization& localization) const {
    // Uses the error's own `language` member, so a later change of the interface language does not
    // alter the message.
    return localization.text("clone_agreement.required"_directKey, language);
}

}  // namespace velmar::app
