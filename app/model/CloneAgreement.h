#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/model/Bundle.h"
#include "app/model/InterfaceSettings.h"
#include "app/model/Localization.h"

namespace velmar::app {

// The clone agreement the user accepts before the first clone, as shipped in the resource
// "CloneAgreement-v1.json". Its presence is the proof that the current agreement exists.
struct CloneAgreementDocument {
    struct Section {
        std::string id{};  // unique within its translation
        std::string title{};
        std::string body{};
        bool operator==(const Section&) const = default;
    };
    struct Translation {
        std::string title{};
        std::string intro{};
        std::vector<Section> sections{};  // in reading order
        bool operator==(const Translation&) const = default;
    };

    static constexpr std::string_view acceptedVersion = "v1";
    static constexpr std::string_view resourceName = "CloneAgreement-v1";

    std::string version{};
    std::string effectiveDate{};  // display text
    std::string supportEmail{};   // display text
    Translation zh{};
    Translation en{};

    bool operator==(const CloneAgreementDocument&) const = default;

    // The document from its JSON; none when it is not JSON, lacks a member, holds a value
    // of the wrong type, or its version is not exactly "v1". Other members are ignored.
    static std::optional<CloneAgreementDocument> decode(std::string_view jsonText);
    // The bundle's resource "CloneAgreement-v1.json"; none when it is missing or unreadable.
    static std::optional<CloneAgreementDocument> load(const Bundle& bundle = Bundle::compiledIn());
    // The compiled-in document, read once on first use for the life of the process.
    static const std::optional<CloneAgreementDocument>& current();
};

// Accepting the agreement or creating a clone without the document. Its message is given
// in the language it was made with, not in the one current when it is shown.
struct CloneAgreementError {
    AppLanguage language = AppLanguage::system;

    bool operator==(const CloneAgreementError&) const = default;

    std::string localizedDescription(const Localization& localization) const;
};

}  // namespace velmar::app
