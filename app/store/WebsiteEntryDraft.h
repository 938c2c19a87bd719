#pragma once

#include <QUrl>
#include <optional>
#include <string>

#include "platform/values/Bytes.h"

// The form of a website sheet: the typed address, the name it gives, and the metadata
// fetched for it. The name follows the address (a preset's name, else the site's name)
// until the sheet marks it the user's own.
namespace velmar::app {

enum class WebsiteMetadataFetchResult { none, titleAndIcon, titleOnly, iconOnly, unavailable };

struct WebsiteEntryDraft {
    std::string urlString{};
    std::string name{};
    std::optional<Bytes> iconData{};
    std::optional<std::string> metadataURLString{};
    std::optional<std::string> fetchedDisplayName{};
    bool didUserEditName = false;
    std::optional<std::string> presetName{};

    // From an existing entry or clone: a given name is the user's, a given icon is the
    // address's metadata.
    WebsiteEntryDraft() = default;
    WebsiteEntryDraft(std::string address, std::string name, std::optional<Bytes> icon);

    bool operator==(const WebsiteEntryDraft&) const = default;

    void setURLString(const std::string& text);
    // The normalized address, written back when it differs; none leaves the draft alone.
    std::optional<QUrl> normalizeURL();
    // Ignored unless it is for the current address.
    void applyFetchedMetadata(const std::string& title, std::optional<Bytes> icon, const std::string& address);
    void applyPreset(const std::string& presetName, const std::string& presetAddress);
    WebsiteMetadataFetchResult metadataFetchResult() const;
};

}  // namespace velmar::app
