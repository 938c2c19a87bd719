#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "app/store/StoreServices.h"

namespace velmar::app {

// The freedesktop file manager interface selects the item; where no file manager offers
// it, the folder that holds the bundle is opened instead.
void FileManagerEntryLaunchService::revealInFinder(const std::filesystem::path& url) {
    // Encoded, commas too: the list argument is split at commas.
    auto item = "file://" + QString::fromLatin1(QByteArray::fromStdString(url.string()).toPercentEncoding("/"));
    bool shown = QProcess::startDetached(
        "dbus-send", {"--session", "--dest=org.freedesktop.FileManager1", "--type=method_call",
                      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                      "array:string:" + item, "string:"});
    if (!shown) QProcess::startDetached("xdg-open", {QString::fromStdString(url.parent_path().string())});
}

}  // namespace velmar::app
