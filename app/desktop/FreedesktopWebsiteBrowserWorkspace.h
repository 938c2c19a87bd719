#pragma once

#include <QString>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/desktop/DesktopEntry.h"
#include "app/desktop/WebsiteBrowserWorkspaceServing.h"

namespace velmar::app {

// The freedesktop desktop as the browser service's workspace: applications are the
// installed desktop entries (the first entry of a desktop file id wins), the ones for an
// address are those associated with its "x-scheme-handler/" type through mimeapps.list
// files and their MimeType key, and an application's identifier is its desktop file id.
class FreedesktopWebsiteBrowserWorkspace final : public WebsiteBrowserWorkspaceServing {
public:
    struct Folders {
        std::filesystem::path dataHome;
        std::vector<std::filesystem::path> dataDirs;
        std::filesystem::path configHome;
        std::vector<std::filesystem::path> configDirs;
        std::vector<std::string> currentDesktops;  // lower case, from XDG_CURRENT_DESKTOP
        std::string locale;                        // the messages locale, "de_DE.UTF-8"
        QString defaultOpener = QStringLiteral("xdg-open");
    };
    static Folders foldersFromEnvironment();

    explicit FreedesktopWebsiteBrowserWorkspace(Folders folders) : folders_(std::move(folders)) {}

    std::vector<QUrl> urlsForApplications(const QUrl& address) override;
    std::optional<QUrl> defaultApplicationURL(const QUrl& address) override;
    std::optional<std::string> bundleIdentifierOfApplication(const QUrl& application) override;
    std::string displayNameOfApplication(const QUrl& application) override;
    QIcon iconOfFile(const QString& path) override;
    bool openWithDefaultApplication(const QUrl& address) override;
    QCoro::Task<Expected<void, WebsiteBrowserError>> open(QUrl address, QUrl application) override;

private:
    struct InstalledEntry {
        std::filesystem::path file;
        std::optional<DesktopEntry> entry;  // none: hidden or unusable, still masking later ones
    };
    struct Associations {
        std::vector<std::string> defaults, added, removed;
    };

    std::map<std::string, InstalledEntry> installedEntries() const;
    std::vector<std::filesystem::path> mimeappsFiles() const;
    Associations associations(const std::string& mimeType) const;
    std::optional<std::string> defaultIdentifier(const std::string& mimeType,
                                                 const std::map<std::string, InstalledEntry>& installed) const;

    Folders folders_;
};

}  // namespace velmar::app
