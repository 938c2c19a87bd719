#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

// The icons of the application list, shared by the page and every row for the life of the
// main window. Icons are read on worker threads, one request per distinct path, after the
// work already waiting on the main thread (drawing the list) has run; a row that leaves the
// screen before its turn costs no read. Entries are kept by path (used exactly as given)
// and the file's modification time, so an application whose bundle changed is read again
// when it is shown next; only the page's rescan empties the cache.
namespace velmar::app {

class ApplicationUninstallIconCache final : public QObject {
    Q_OBJECT

public:
    // Reads the icon of a path on a worker thread; an empty image stands for the generic
    // application icon.
    using Loader = std::function<QImage(const QString& path)>;

    // Icons drawn no larger than this many pixels on a side.
    static constexpr int pixelSide = 92;

    explicit ApplicationUninstallIconCache(Loader loader = {}, QObject* parent = nullptr);
    ~ApplicationUninstallIconCache() override;

    // The bundle's own icon, scaled to `pixelSide`; empty when it has none.
    static QImage defaultLoader(const QString& path);

    // The icon read for the path; none before its first read has ended.
    std::optional<QImage> cachedIcon(const QString& path) const;
    // Asks for the icon of a path shown now: read on the next turn of the main thread unless
    // it is known for the file's current modification time or already being read. Every
    // request is matched by one `releaseIcon` when the path leaves the screen.
    void loadIcon(const QString& path);
    void releaseIcon(const QString& path);
    // Forgets every icon (the page's rescan); reads under way are dropped when they end.
    void removeAllIcons();

    // Reads started since the cache was made, and reads under way or waiting.
    int loaderCallCount() const { return loaderCalls_; }
    int pendingCount() const { return int(waiting_.size()) + reading_; }

signals:
    // The icon of a path arrived; tiles showing it draw it.
    void iconLoaded(const QString& path);
    void iconsRemoved();

private:
    struct Entry {
        QDateTime modified;
        std::optional<QImage> image;
        bool reading = false;
    };
    void startWaitingReads();
    void read(const QString& path);
    void announceArrived();

    Loader loader_;
    QHash<QString, Entry> entries_;
    QHash<QString, int> shownCounts_;
    std::vector<QString> waiting_;
    std::vector<QString> arrived_;
    int generation_ = 0;
    int reading_ = 0;
    int loaderCalls_ = 0;
    bool turnScheduled_ = false;
};

}  // namespace velmar::app
