#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QWebEngineDownloadRequest;
class QWebEngineProfile;

// The downloads of one website clone's pages: each asks where to save, proposing the
// suggested name made safe, and is written only to the file the user chose. A file the
// user chose to replace goes to the trash first.
namespace velmar::app {

class WebsiteCloneDownloads final : public QObject {
    Q_OBJECT

public:
    // The path the user chose for the proposed name, or none when the dialog was cancelled.
    using DestinationChoosing = std::function<void(const QString& proposedName,
                                                   std::function<void(std::optional<QString> path)>)>;
    using Trashing = std::function<bool(const QString& path)>;

    WebsiteCloneDownloads(QWebEngineProfile* profile, QObject* parent);

    DestinationChoosing chooseDestination;  // default: a save dialog of its own
    Trashing moveToTrash;                   // default: the desktop's trash

    // A suggested name as a plain file name: no folders, no control characters, no leading
    // dots; "download" when nothing is left.
    static QString safeFileName(const QString& suggested);

signals:
    void downloadFinished();
    // The engine's description; empty when the file could not be put in place.
    void downloadFailed(const QString& description);

private:
    void handle(QWebEngineDownloadRequest* download);
    void save(QWebEngineDownloadRequest* download, std::optional<QString> path);
};

}  // namespace velmar::app
