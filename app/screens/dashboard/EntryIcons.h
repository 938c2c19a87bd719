#pragma once

#include <QImage>
#include <QObject>
#include <optional>
#include <unordered_map>

#include "app/model/Workspace.h"

namespace velmar::app {

class VelmarStore;

// The icons of the cards, each found (a clone's picture is read from disk, a website's
// decoded) and scaled to the card's size once, then kept until the clones or the
// registrations change.
class EntryIcons final : public QObject {
    Q_OBJECT
public:
    EntryIcons(const VelmarStore& store, double side, QObject* parent = nullptr);
    std::optional<QImage> icon(const WorkspaceEntry& entry, double devicePixelRatio);

private:
    std::optional<QImage> find(const WorkspaceEntry& entry) const;

    const VelmarStore& store_;
    double side_;
    std::unordered_map<std::string, std::optional<QImage>> icons_;
};

}  // namespace velmar::app
