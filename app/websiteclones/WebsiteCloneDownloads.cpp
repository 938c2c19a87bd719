/*
 * Takes the downloads a profile reports, asks for a destination and then starts or cancels them.
 * handle passes the cleaned name to chooseDestination, whose answer leads to save, where accept()
 * comes last, after the folder check and the move of a replaced file. Both callbacks can be
 * replaced, and an answer may arrive after the request or this object is gone. Cancelling the
 * dialog emits no signal, while a destination that cannot be used emits downloadFailed.
 */
#include "app/websiteclones/WebsiteCloneDownloads.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>

namespace velmar::app {

WebsiteCloneDownloads::WebsiteCloneDownloads(QWebEngineProfile* profile, QObject* parent) : QObject(parent) {
    chooseDestination = [](const QString& proposedName, std::function<void(std::optional<QString>)> answer) {
        // The dialog confirms replacing an existing file itself.
        auto path = QFileDialog::getSaveFileName(nullptr, QString(), QDir::home().filePath(proposedName));
        answer(path.isEmpty() ? std::nullopt : std::optional(path));
    };
    moveToTrash = [](const QString& path) {
        QString unused;
        return QFile::moveToTrash(path, &unused);
    };
    connect(profile, &QWebEngineProfile::downloadRequested, this, &WebsiteCloneDownloads::handle);
}

// Backslashes become slashes first so that one split handles both: "..\docs/.report.txt" becomes
// "../docs/.report.txt", then ".report.txt", then "report.txt". A name ending in a slash has an
// empty last section and becomes "download".
QString WebsiteCloneDownloads::safeFileName(const QString& suggested) {
    auto name = suggested;
    name.replace(u'\\', u'/');
    name = name.section(u'/', -1);
    QString kept;
    for (auto character : name)
        if (character.category() != QChar::Other_Control && character != QChar(0)) kept += character;
    while (kept.startsWith(u'.')) kept.remove(0, 1);
    kept = kept.trimmed();
    return kept.isEmpty() ? QStringLiteral("download") : kept;
}

void WebsiteCloneDownloads::handle(QWebEngineDownloadRequest* download) {
    QPointer<QWebEngineDownloadRequest> request(download);
    QPointer<WebsiteCloneDownloads> self(this);
    chooseDestination(safeFileName(download->downloadFileName()), [self, request](std::optional<QString> path) {
        if (!request) return;
        // With its owner gone nobody could finish the request, so it is cancelled instead of being
        // left waiting.
        if (!self) {
            request->cancel();
            return;
        }
        self->save(request, std::move(path));
    });
}

void WebsiteCloneDownloads::save(QWebEngineDownloadRequest* download, std::optional<QString> path) {
    if (!path) {
        download->cancel();
        return;
    }
    QFileInfo destination(*path);
    if (destination.fileName().isEmpty() || !destination.dir().exists()) {
        download->cancel();
        emit downloadFailed(QString());
        return;
    }
    // The user chose to replace it: the old file goes to the trash, never silently elsewhere.
    if (destination.exists() || destination.isSymLink()) {
        // exists() follows links and is false for a dangling one, hence the isSymLink() test
        // beside it. A failed move cancels before anything is written.
        if (!moveToTrash(destination.absoluteFilePath())) {
            download->cancel();
            emit downloadFailed(QString());
            return;
        }
    }
    // Folder and name take effect only before accept(), and connecting before it as well means no
    // later state change is missed.
    download->setDownloadDirectory(destination.absolutePath());
    download->setDownloadFileName(destination.fileName());
    QPointer<WebsiteCloneDownloads> self(this);
    connect(download, &QWebEngineDownloadRequest::stateChanged, this,
            [self, download](QWebEngineDownloadRequest::DownloadState state) {
                if (!self) return;
                if (state == QWebEngineDownloadRequest::DownloadCompleted) emit self->downloadFinished();
                if (state == QWebEngineDownloadRequest::DownloadInterrupted)
                    emit self->downloadFailed(download->interruptReasonString());
            });
    download->accept();
}

}  // namespace velmar::app
