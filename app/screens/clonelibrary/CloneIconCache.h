#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmar::app {

// Clones' custom pictures as the cards show them, decoded on worker threads at the card's
// device size and kept by path and modification time, so that a library of many custom
// icons never holds up the window and a picture replaced on disk is read again.
class CloneIconCache final : public QObject {
    Q_OBJECT
public:
    // `side`: the largest width and height of a picture as drawn, in device pixels;
    // `devicePixelRatio`: the ratio the pictures are drawn at.
    CloneIconCache(int side, double devicePixelRatio, QObject* parent = nullptr);
    ~CloneIconCache() override;

    // The picture as decoded; none while it is being read (a read is started) or when it
    // cannot be read.
    std::optional<QImage> image(const std::filesystem::path& path);
    // Pictures being read now, or waiting to be.
    int loadingCount() const { return loading_; }
    // While held, reads are queued; a release starts them. The page holds its reads until it
    // has painted once, so that its first paint does not share the machine with them.
    void hold(bool held);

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
    struct Readers;
    void takeArrived();

    int loading_ = 0;
    bool held_ = false;
    std::vector<std::string> queued_;
    std::unordered_map<std::string, Entry> entries_;
    std::shared_ptr<Readers> readers_;
};

}  // namespace velmar::app
