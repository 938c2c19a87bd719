#pragma once

#include <QImage>
#include <cstddef>
#include <functional>
#include <optional>

#include "app/model/WebsiteClone.h"
#include "platform/values/Expected.h"

// A website clone's icon choice made into the bytes its profile keeps. Runs on the main
// thread (it may draw the fallback tile); writes nothing.
namespace velmar::app {

// The largest site icon kept, and the largest resolved icon accepted.
inline constexpr std::size_t websiteIconByteLimit = 524'288;

// At most the limit and readable as a picture.
bool isUsableWebsiteIcon(const Bytes& data);

// The tile under a badge when the site has no usable icon: the network symbol on the mint
// accent, `side` pixels square.
QImage websiteFallbackTile(int side);

struct ResolvedWebsiteCloneIcon {
    WebsiteCloneIconCustomization customization{};  // site icon tested, custom picture normalized
    std::optional<Bytes> iconData{};                // none only in `source` mode without a site icon
};

// Fails only with `invalidIcon`: a badge mode without a badge or with a blank text, a custom
// mode without a readable picture, an unreadable custom picture in any mode, or a result
// over the limit. A site icon too large or unreadable is dropped, not an error.
Expected<ResolvedWebsiteCloneIcon, WebsiteCloneError> resolveWebsiteCloneIcon(
    WebsiteCloneIconCustomization customization,
    const std::function<QImage(int side)>& fallbackTile = websiteFallbackTile);

}  // namespace velmar::app
