#pragma once

#include <QObject>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/desktopentry/CloneIsolation.h"

namespace velmar::app {

// What a clone of an application will still share with the original, as its bundle tells it:
// read off the main thread (a bundle's files may lie on a slow disk), once per bundle for the
// lookup's life.
class CloneSharingLookup final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // None while the bundle is being read; the first ask starts the reading and `found`
    // announces its end.
    std::optional<desktop::CloneIsolation> isolationOf(const std::filesystem::path& bundle);

signals:
    void found();

private:
    // None while being read.
    std::map<std::filesystem::path, std::optional<desktop::CloneIsolation>> read_;
};

}  // namespace velmar::app
