#pragma once

#include <QIcon>
#include <QUrl>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/store/WebsiteBrowserServing.h"

namespace velmar::app {

// What the browser service asks of the desktop: which applications open an address, the
// default one, what an application is called and looks like, and opening an address.
class WebsiteBrowserWorkspaceServing {
public:
    virtual ~WebsiteBrowserWorkspaceServing() = default;
    // Every application that can open the address, in the desktop's order of preference.
    virtual std::vector<QUrl> urlsForApplications(const QUrl& address) = 0;
    virtual std::optional<QUrl> defaultApplicationURL(const QUrl& address) = 0;
    virtual std::optional<std::string> bundleIdentifierOfApplication(const QUrl& application) = 0;
    virtual std::string displayNameOfApplication(const QUrl& application) = 0;
    virtual QIcon iconOfFile(const QString& path) = 0;
    virtual bool openWithDefaultApplication(const QUrl& address) = 0;
    virtual QCoro::Task<Expected<void, WebsiteBrowserError>> open(QUrl address, QUrl application) = 0;
};

}  // namespace velmar::app
