#pragma once

#include <QIcon>
#include <QUrl>
#include <optional>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include "platform/values/Expected.h"

namespace velmar::app {

// An installed web browser, known by its bundle identifier (here the desktop file id).
struct WebsiteBrowserApplication {
    std::string bundleIdentifier;
    std::string name;
    QUrl applicationURL;
    QIcon icon;  // 16 x 16
};

enum class WebsiteBrowserError { failedToOpen };

// Lists the installed browsers and opens web addresses in a chosen one, else in the
// system's default one.
class WebsiteBrowserServing {
public:
    virtual ~WebsiteBrowserServing() = default;
    // Browsers able to open web pages, without the default one, sorted by name.
    virtual std::vector<WebsiteBrowserApplication> availableBrowsers() = 0;
    virtual std::optional<WebsiteBrowserApplication> defaultBrowser() = 0;
    // True when the default browser had to stand in for the chosen one.
    virtual QCoro::Task<Expected<bool, WebsiteBrowserError>> openWebsite(
        QUrl address, std::optional<std::string> browserBundleIdentifier) = 0;
};

}  // namespace velmar::app
