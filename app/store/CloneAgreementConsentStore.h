#pragma once

#include <QSettings>
#include <memory>
#include <optional>
#include <string>

#include "app/model/Localization.h"
#include "platform/values/Bytes.h"
#include "platform/values/Expected.h"
#include "platform/values/Timestamp.h"

namespace velmar::app {

// Remembers that the user accepted the clone agreement, in the settings store under
// "appCloningAgreementAcceptance" (one JSON object), or in memory without a settings store.
// Main thread only.
class CloneAgreementConsentStore {
public:
    struct Record {
        std::string version{};
        Timestamp acceptedAt{};
        std::string language{};  // the interface language it was accepted in: "zh-Hans" or "en"

        bool operator==(const Record&) const = default;
    };

    static constexpr char settingsKey[] = "appCloningAgreementAcceptance";

    CloneAgreementConsentStore(std::shared_ptr<QSettings> defaults, std::shared_ptr<const Localization> localization);

    // The stored record when it reads as one: accepted after 1970 at a finite moment, in one
    // of the two languages. Its version is not checked here.
    std::optional<Record> record() const;
    bool hasAcceptedCurrentAgreement() const;
    // Records an acceptance of the current agreement in the language the setting resolves
    // to, replacing any earlier one.
    Expected<void> accept(AppLanguage language, Timestamp moment);

private:
    std::shared_ptr<QSettings> defaults_;
    std::shared_ptr<const Localization> localization_;
    std::optional<Bytes> memoryData_;
};

}  // namespace velmar::app
