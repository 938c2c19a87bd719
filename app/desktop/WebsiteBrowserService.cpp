#include "app/desktop/WebsiteBrowserService.h"

#include <QProcess>

namespace velmar::app {

QCoro::Task<Expected<bool, WebsiteBrowserError>> WebsiteBrowserService::openWebsite(
    QUrl address, std::optional<std::string> browserBundleIdentifier) {
    auto text = address.toString(QUrl::FullyEncoded).toStdString();
    if (browserBundleIdentifier && resolver_ && launcher_) {
        ApplicationDescriptor browser;
        browser.bundleIdentifier = *browserBundleIdentifier;
        browser.locator = ApplicationLocator::launchServices(*browserBundleIdentifier);
        if (auto found = resolver_->resolve(browser)) {
            // A new start with the address: a browser that runs hands it to its open window.
            ApplicationLaunchRequest request;
            request.applicationURL = found->url;
            request.arguments.push_back(text);
            request.expectedBundleIdentifier = browserBundleIdentifier;
            auto launching = launcher_->launchApplication(std::move(request));
            auto opened = co_await std::move(launching);
            if (opened) co_return false;
        }
    }
    QStringList arguments{QString::fromStdString(text)};
    if (!QProcess::startDetached("xdg-open", arguments, "/"))
        co_return unexpected(WebsiteBrowserError::failedToOpen);
    co_return browserBundleIdentifier.has_value();
}

}  // namespace velmar::app
