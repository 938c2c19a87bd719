/*
 * Makes clone drafts, for a new clone or from an existing one, and keeps their automatic names and
 * default badges in step with later choices. Whether a name is automatic is not a flag but a
 * comparison of displayName with automaticallyGeneratedDisplayName, so code that renames a draft
 * automatically must write both.
 */
#include "app/model/CloneDraft.h"

#include "app/model/Localization.h"
#include "helper/protocol/TextNormalization.h"

namespace velmar::app {

namespace {

std::string joinedName(std::string_view baseName, std::string_view suffix) {
    return std::string(baseName) + automaticNameSeparator + std::string(suffix);
}

std::string defaultName(std::string_view applicationName, AppLanguage language, const Localization& localization) {
    return localization.text("common.clone_default_name"_key, language, {applicationName});
}

}  // namespace

CloneDraft CloneDraft::forApplication(const Uuid& applicationID, std::string_view applicationName,
                                      std::optional<Uuid> workspaceID, AppLanguage language,
                                      const Localization& localization) {
    std::string name = defaultName(applicationName, language, localization);
    // The same name goes into both name fields, which makes the new draft count as automatically
    // named.
    return {applicationID, name, workspaceID,
            CloneIconDraft{CloneIconMode::badge, CloneBadge::localizedDefault(language, localization), std::nullopt},
            name};
}

CloneDraft CloneDraft::copying(const CloneProfile& clone, std::optional<Bytes> currentPicture) {
    // The clone's name counts as automatic only if it equals the one its source name and badge
    // text would give: for "Mail" with the badge "Work", "Mail · Work" does and "My mail" does
    // not. With a symbol badge there is nothing to compare, so the name stays as it is.
    return {clone.sourceApplicationID, clone.name, std::nullopt,
            CloneIconDraft{clone.iconMode, clone.badge, std::move(currentPicture)},
            automaticDisplayName(clone.sourceApplicationName, clone.badge)};
}

std::optional<std::string> CloneDraft::automaticDisplayName(std::string_view baseName,
                                                            const std::optional<CloneBadge>& badge) {
    if (!badge || badge->content.kind != CloneBadgeKind::text) return std::nullopt;
    auto text = protocol::trimWhitespaceAndNewlines(badge->content.value);
    if (text.empty()) return std::nullopt;
    return joinedName(baseName, text);
}

void CloneDraft::updateAutomaticDisplayName(std::string_view baseName, std::string_view suffix) {
    if (!hasAutomaticDisplayName()) return;
    auto trimmed = protocol::trimWhitespaceAndNewlines(suffix);
    // A blank text changes neither field, so the draft keeps its last name and still follows the
    // next badge text.
    if (trimmed.empty()) return;
    displayName = joinedName(baseName, trimmed);
    automaticallyGeneratedDisplayName = displayName;
}

void CloneDraft::setBadge(std::optional<CloneBadge> badge) {
    iconDraft.mode = badge ? CloneIconMode::badge : CloneIconMode::source;
    iconDraft.badge = std::move(badge);
}

void CloneDraft::relocalize(std::string_view sourceApplicationName, AppLanguage previous, AppLanguage next,
                            const Localization& localization) {
    if (previous == next) return;
    // A default name is the format with the application's name; its rest, the format
    // filled with nothing, ends every name it made.
    std::string previousRest = defaultName("", previous, localization);
    // Names joined with a badge text are automatic too, and the ending tells them from default
    // names. The rest must not be empty, because every string ends with an empty one.
    if (hasAutomaticDisplayName() && !previousRest.empty() && displayName.ends_with(previousRest)) {
        displayName = defaultName(sourceApplicationName, next, localization);
        automaticallyGeneratedDisplayName = displayName;
    }
    if (iconDraft.mode != CloneIconMode::badge || !iconDraft.badge) return;
    // The whole badge is compared, so one that was moved, resized or recoloured keeps its text
    // even if that is still the default.
    if (*iconDraft.badge == CloneBadge::localizedDefault(previous, localization))
        iconDraft.badge->content = CloneBadge::localizedDefault(next, localization).content;
}

}  // namespace velmar::app
