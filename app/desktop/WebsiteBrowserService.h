#pragma once

#include <memory>

#include "app/desktop/WebsiteBrowserWorkspaceServing.h"
#include "app/store/WebsiteBrowserServing.h"

namespace velmar::app {

// The installed browsers as the desktop names them, and opening an address in the chosen
// one with the default browser standing in when it is missing or fails.
class WebsiteBrowserService final : public WebsiteBrowserServing {
public:
    explicit WebsiteBrowserService(std::shared_ptr<WebsiteBrowserWorkspaceServing> workspace)
        : workspace_(std::move(workspace)) {}

    std::vector<WebsiteBrowserApplication> availableBrowsers() override;
    std::optional<WebsiteBrowserApplication> defaultBrowser() override;
    QCoro::Task<Expected<bool, WebsiteBrowserError>> openWebsite(
        QUrl address, std::optional<std::string> browserBundleIdentifier) override;

    // The https address on a reserved example domain whose handlers are the web browsers.
    static const QUrl& probeAddress();

private:
    std::vector<WebsiteBrowserApplication> applicationsFor(const QUrl& address);
    std::optional<WebsiteBrowserApplication> application(const QUrl& url);

    std::shared_ptr<WebsiteBrowserWorkspaceServing> workspace_;
};

}  // namespace velmar::app
