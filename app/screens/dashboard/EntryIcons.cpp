/*
 * Finds a card's picture, scales it to the card's size in device pixels and remembers the answer
 * under a text key. A miss is remembered as well, as an empty optional, so an entry without a
 * picture is not looked up twice. Four change signals from the clone and application stores empty
 * the whole map, and later requests then fill it again.
 */
#include "app/screens/dashboard/EntryIcons.h"

#include <QCryptographicHash>

#include "app/store/VelmarStore.h"

namespace velmar::app {

EntryIcons::EntryIcons(const VelmarStore& store, double side, QObject* parent)
    : QObject(parent), store_(store), side_(side) {
    // A clone's picture can change while its reference, and so its key, stays the same; clearing
    // is what makes such a change visible.
    auto forget = [this] { icons_.clear(); };
    connect(&store.clones(), &CloneStore::clonesChanged, this, forget);
    connect(&store.clones(), &CloneStore::cloneChanged, this, forget);
    connect(&store.applications(), &ApplicationStore::availableApplicationsChanged, this, forget);
    connect(&store.applications(), &ApplicationStore::applicationResolutionsChanged, this, forget);
}

std::optional<QImage> EntryIcons::find(const WorkspaceEntry& entry) const {
    // Only the two website kinds use the picture stored in the entry. Without one they go to the
    // clone store by reference, like the other kinds.
    bool website = entry.kind == WorkspaceEntryKind::website || entry.kind == WorkspaceEntryKind::websiteClone;
    if (website && entry.websiteIconData) {
        // Data that is no image gives no icon, and nothing else is tried.
        QImage image = QImage::fromData(reinterpret_cast<const uchar*>(entry.websiteIconData->data()),
                                        static_cast<int>(entry.websiteIconData->size()));
        if (image.isNull()) return std::nullopt;
        return image;
    }
    return store_.clones().cloneIcon(entry.referenceID);
}

std::optional<QImage> EntryIcons::icon(const WorkspaceEntry& entry, double devicePixelRatio) {
    // The key holds what the result depends on: kind, pixel ratio (2 is written as 2.000000),
    // reference and a hash of the website picture. A replaced website picture therefore gets a new
    // key and needs no signal.
    std::string key = std::to_string(static_cast<int>(entry.kind)) + "|" + std::to_string(devicePixelRatio) + "|" +
                      (entry.referenceID ? entry.referenceID->text() : std::string());
    if (entry.websiteIconData)
        key += "|" + QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(entry.websiteIconData->data()),
                                                             static_cast<qsizetype>(entry.websiteIconData->size())),
                                              QCryptographicHash::Sha1)
                         .toHex()
                         .toStdString();
    auto found = icons_.find(key);
    if (found != icons_.end()) return found->second;
    auto image = find(entry);
    if (image) {
        // A side of 40 at ratio 1.5 gives 60 pixels; a fraction is cut off. A picture of 200 by
        // 100 then becomes 60 by 30, since its proportions are kept.
        int pixels = static_cast<int>(side_ * devicePixelRatio);
        *image = image->scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        image->setDevicePixelRatio(devicePixelRatio);
    }
    return icons_.emplace(key, image).first->second;
}

}  // namespace velmar::app
