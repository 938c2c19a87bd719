#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <filesystem>
#include <optional>
#include <unordered_map>

namespace velmar::app {

// Clones' custom pictures as the cards show them, decoded on worker threads at card size and
// kept by path and modification time, so that a library of many custom icons never holds up
// the window and a picture replaced on disk is read again.
class CloneIconCache final : public QObject {
    Q_OBJECT
public:
    explicit CloneIconCache(int side, QObject* parent = nullptr);

    // The picture as decoded; none while it is being read (a read is started) or when it
    // cannot be read.
    std::optional<QImage> image(const std::filesystem::path& path);

signals:
    // A picture has been read; cards showing that path draw it.
    void imageLoaded(const QString& path);

private:
    struct Entry {
        QDateTime modified;
        std::optional<QImage> image;
        bool loading = false;
        bool read = false;
    };
    int side_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace velmar::app
