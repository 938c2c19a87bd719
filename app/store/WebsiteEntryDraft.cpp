/*
 * Keeps a website form consistent while its address, name and fetched metadata change at different
 * times. Changing the address goes through setURLString, which discards what belonged to the old
 * address. Fetched results are accepted only for the address they were requested for, so a late
 * answer cannot land on a newer one. A name marked as the user's own is left alone by address
 * changes and presets.
 */
#include "app/store/WebsiteEntryDraft.h"

#include "core/WebsiteURLNormalizer.h"

namespace velmar::app {
namespace {

std::string siteNameOf(const std::string& text) {
    auto url = core::WebsiteURLNormalizer::normalizedURL(text);
    if (!url) return {};
    return core::WebsiteURLNormalizer::siteName(*url).value_or(std::string{});
}

}  // namespace

WebsiteEntryDraft::WebsiteEntryDraft(std::string address, std::string givenName, std::optional<Bytes> icon)
    : urlString(std::move(address)), name(std::move(givenName)), iconData(std::move(icon)) {
    // Reads the members, not the parameters, which were moved from in the initializer list.
    if (iconData) metadataURLString = urlString;
    didUserEditName = !name.empty();
}

void WebsiteEntryDraft::setURLString(const std::string& text) {
    // Setting the same text again must not discard the icon, the fetched title or the preset name.
    if (text == urlString) return;
    urlString = text;
    presetName.reset();
    if (!didUserEditName) name = siteNameOf(text);
    iconData.reset();
    metadataURLString.reset();
    fetchedDisplayName.reset();
}

std::optional<QUrl> WebsiteEntryDraft::normalizeURL() {
    auto url = core::WebsiteURLNormalizer::normalizedURL(urlString);
    if (!url) return std::nullopt;
    // Clears the metadata if normalization changed the text, so a fetch should use the address as
    // it stands afterwards.
    setURLString(url->toString(QUrl::FullyEncoded).toStdString());
    // presetName is still set here only if the write-back changed nothing.
    if (!didUserEditName)
        if (auto site = core::WebsiteURLNormalizer::siteName(*url)) name = presetName ? *presetName : *site;
    return url;
}

void WebsiteEntryDraft::applyFetchedMetadata(const std::string& title, std::optional<Bytes> icon,
                                             const std::string& address) {
    if (address != urlString) return;
    if (QString::fromStdString(title).trimmed().isEmpty())
        fetchedDisplayName.reset();
    else
        fetchedDisplayName = title;
    iconData = std::move(icon);
    metadataURLString = address;
}

void WebsiteEntryDraft::applyPreset(const std::string& preset, const std::string& presetAddress) {
    // Must precede the next line, because a changed address resets presetName.
    setURLString(presetAddress);
    presetName = preset;
    if (!didUserEditName) name = preset;
}

WebsiteMetadataFetchResult WebsiteEntryDraft::metadataFetchResult() const {
    // `none` means nothing was fetched for this address; `unavailable` means a fetch brought
    // neither title nor icon.
    if (!metadataURLString || *metadataURLString != urlString) return WebsiteMetadataFetchResult::none;
    if (fetchedDisplayName && iconData) return WebsiteMetadataFetchResult::titleAndIcon;
    if (fetchedDisplayName) return WebsiteMetadataFetchResult::titleOnly;
    if (iconData) return WebsiteMetadataFetchResult::iconOnly;
    return WebsiteMetadataFetchResult::unavailable;
}

}  // namespace velmar::app
