/*
 * Keeps one JSON record of the accepted agreement and reads it back. Accepting writes the version,
 * moment and language to the settings, or to memory when there are none. Reading parses that text
 * again whichever place it came from, and yields nothing unless each part has the expected type
 * and range.
 */
#include "app/store/CloneAgreementConsentStore.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/model/CloneAgreement.h"

namespace velmar::app {
namespace {

constexpr char chineseCode[] = "zh-Hans";
constexpr char englishCode[] = "en";

}  // namespace

CloneAgreementConsentStore::CloneAgreementConsentStore(std::shared_ptr<QSettings> defaults,
                                                       std::shared_ptr<const Localization> localization)
    : defaults_(std::move(defaults)), localization_(std::move(localization)) {}

std::optional<CloneAgreementConsentStore::Record> CloneAgreementConsentStore::record() const {
    std::optional<Bytes> data = memoryData_;
    // When settings are present they alone decide: without a stored value there is no record.
    if (defaults_) {
        auto stored = defaults_->value(settingsKey);
        if (!stored.isValid()) return std::nullopt;
        auto bytes = stored.toByteArray();
        data = Bytes(bytes.begin(), bytes.end());
    }
    if (!data) return std::nullopt;
    // The last argument turns exceptions off, so malformed text gives a discarded value that fails
    // the object check.
    auto value = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto version = value.find("version");
    auto acceptedAt = value.find("acceptedAt");
    auto language = value.find("language");
    if (version == value.end() || !version->is_string() || acceptedAt == value.end() || !acceptedAt->is_number() ||
        language == value.end() || !language->is_string())
        return std::nullopt;
    Record record{version->get<std::string>(), Timestamp{acceptedAt->get<double>()}, language->get<std::string>()};
    // The number is stored relative to the reference date, so it is converted before being held
    // against 1970.
    auto unixSeconds = record.acceptedAt.unixSeconds();
    if (!std::isfinite(unixSeconds) || unixSeconds <= 0) return std::nullopt;
    if (record.language != chineseCode && record.language != englishCode) return std::nullopt;
    return record;
}

bool CloneAgreementConsentStore::hasAcceptedCurrentAgreement() const {
    auto stored = record();
    // The versions must be equal; an acceptance of any other version does not count.
    return stored && stored->version == CloneAgreementDocument::acceptedVersion;
}

Expected<void> CloneAgreementConsentStore::accept(AppLanguage language, Timestamp moment) {
    // The language the setting stands for now, so that "system" is never what is kept.
    auto resolved = localization_->resolvedLanguage(language);
    // JSON has no form for NaN or infinity. The library would write null, which record() rejects
    // because it is not a number.
    if (!std::isfinite(moment.secondsSinceReferenceDate)) return failure("the moment of acceptance cannot be written");
    // A resolved language other than simplified Chinese is stored as English, which keeps to the
    // two codes record() accepts.
    nlohmann::json value{{"version", std::string(CloneAgreementDocument::acceptedVersion)},
                         {"acceptedAt", moment.secondsSinceReferenceDate},
                         {"language", resolved == AppLanguage::simplifiedChinese ? chineseCode : englishCode}};
    auto text = value.dump();
    if (defaults_) {
        defaults_->setValue(settingsKey, QByteArray::fromStdString(text));
        defaults_->sync();
    } else {
        memoryData_ = bytesOf(text);
    }
    return {};
}

}  // namespace velmar::app
