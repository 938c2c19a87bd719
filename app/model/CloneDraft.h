#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/model/CloneBadge.h"
#include "app/model/CloneProfile.h"
#include "platform/values/Bytes.h"
#include "platform/values/Uuid.h"

namespace velmar::app {

class Localization;

// Space, U+00B7 MIDDLE DOT, space: joins a base name and a badge text in automatic names.
inline constexpr char automaticNameSeparator[] = " \u00B7 ";

// The icon choice of a draft. The badge and the picture are kept whatever the mode; the
// mode alone decides which one the icon uses.
struct CloneIconDraft {
    CloneIconMode mode = CloneIconMode::badge;
    std::optional<CloneBadge> badge = CloneBadge::standard();
    std::optional<Bytes> customIconPNGData{};

    bool operator==(const CloneIconDraft&) const = default;
};

// Why a draft cannot be used; the screens and analytics choose the words.
enum class CloneDraftError { incomplete, sourceApplicationNotFound, workspaceNotFound };

// What the create-clone wizard and the edit sheet have chosen so far. Default-constructed,
// it is the blank draft: no application, an empty name that counts as automatic, the
// standard badge. The name is automatic while `automaticallyGeneratedDisplayName` equals
// `displayName`; then it follows the badge text and the interface language.
struct CloneDraft {
    std::optional<Uuid> sourceApplicationID{};  // also the draft's identity
    std::string displayName{};
    std::optional<Uuid> workspaceID{};  // the workspace that gets an entry for the clone
    CloneIconDraft iconDraft{};
    std::optional<std::string> automaticallyGeneratedDisplayName = std::string();

    // A new clone of an application: named by "common.clone_default_name", the language's
    // default badge.
    static CloneDraft forApplication(const Uuid& applicationID, std::string_view applicationName,
                                     std::optional<Uuid> workspaceID, AppLanguage language,
                                     const Localization& localization);
    // A draft for editing a clone, with the PNG bytes of its current picture when it has one.
    static CloneDraft copying(const CloneProfile& clone, std::optional<Bytes> currentPicture);

    // The base name, the separator and the trimmed badge text; none for a symbol badge, no
    // badge or a badge text of only white space.
    static std::optional<std::string> automaticDisplayName(std::string_view baseName,
                                                           const std::optional<CloneBadge>& badge);

    bool hasAutomaticDisplayName() const {
        return automaticallyGeneratedDisplayName && *automaticallyGeneratedDisplayName == displayName;
    }

    // Renames an automatically named draft after a new badge text.
    void updateAutomaticDisplayName(std::string_view baseName, std::string_view suffix);
    // Sets the badge; the mode becomes `badge`, or `source` when none is given.
    void setBadge(std::optional<CloneBadge> badge);
    // Follows a change of the interface language: an automatic default name and an
    // unchanged default badge take the new language's texts.
    void relocalize(std::string_view sourceApplicationName, AppLanguage previous, AppLanguage next,
                    const Localization& localization);

    bool operator==(const CloneDraft&) const = default;
};

}  // namespace velmar::app
