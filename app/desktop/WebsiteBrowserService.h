#pragma once

#include <memory>

#include "app/store/LaunchServices.h"

namespace velmar::app {

// A chosen browser is the application bundle with that identifier in the application
// folders, started with the address; the default browser is the desktop's (xdg-open).
class WebsiteBrowserService final : public WebsiteBrowserServing {
public:
    WebsiteBrowserService(std::shared_ptr<ApplicationResolving> resolver, std::shared_ptr<EntryLaunchServing> launcher)
        : resolver_(std::move(resolver)), launcher_(std::move(launcher)) {}

    QCoro::Task<Expected<bool, WebsiteBrowserError>> openWebsite(
        QUrl address, std::optional<std::string> browserBundleIdentifier) override;

private:
    std::shared_ptr<ApplicationResolving> resolver_;
    std::shared_ptr<EntryLaunchServing> launcher_;
};

}  // namespace velmar::app
