/*
 * Finds the applications that can open a web address, builds sorted browser lists from them and
 * opens an address in one of them. Workspace URLs become records through application, which drops
 * those without an identifier; applicationsFor then removes repeats and sorts the rest. The
 * browser list and the default browser are looked up with the fixed probe address, while
 * openWebsite asks for the handlers of the very address it is given. Identifiers are compared in
 * lower case throughout.
 */
#include "app/desktop/WebsiteBrowserService.h"

#include <QCollator>
#include <algorithm>
#include <set>

#include "app/model/QtText.h"

namespace velmar::app {
namespace {

std::string lowerCasedIdentifier(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Names as a file manager orders them: runs of digits compare by their number ("Browser 2"
// before "Browser 10"), the text between them by the locale, ignoring case.
int compareNames(const QString& a, const QString& b, const QCollator& collator) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        bool digits = a[i].isDigit(), otherDigits = b[j].isDigit();
        auto runEnd = [](const QString& text, qsizetype from, bool isDigit) {
            while (from < text.size() && text[from].isDigit() == isDigit) ++from;
            return from;
        };
        qsizetype endA = runEnd(a, i, digits), endB = runEnd(b, j, otherDigits);
        QStringView runA = QStringView(a).mid(i, endA - i), runB = QStringView(b).mid(j, endB - j);
        int order = 0;
        if (digits && otherDigits) {
            auto significant = [](QStringView run) {
                while (run.size() > 1 && run.front() == u'0') run = run.mid(1);
                return run;
            };
            auto numberA = significant(runA), numberB = significant(runB);
            // With leading zeros gone the longer run is the larger number, and equal lengths
            // compare digit by digit, so a run of any length works without overflow. "2" against
            // "10" is size 1 against 2 and gives -1; "007" and "7" come out equal.
            order = numberA.size() != numberB.size() ? (numberA.size() < numberB.size() ? -1 : 1)
                                                     : numberA.compare(numberB);
        } else {
            order = collator.compare(runA, runB);
        }
        if (order != 0) return order;
        i = endA;
        j = endB;
    }
    // All shared runs were equal, so the name that ended first sorts first: "Web" against "Web2"
    // gives 0 - 1 = -1.
    return (i < a.size()) - (j < b.size());
}

}  // namespace

const QUrl& WebsiteBrowserService::probeAddress() {
    static const QUrl address(QStringLiteral("https://www.example.com/"));
    return address;
}

std::optional<WebsiteBrowserApplication> WebsiteBrowserService::application(const QUrl& url) {
    auto identifier = workspace_->bundleIdentifierOfApplication(url);
    // The identifier is the key for removing repeats and for choosing a browser, so an application
    // without one cannot be offered.
    if (!identifier || identifier->empty()) return std::nullopt;
    QIcon icon = workspace_->iconOfFile(url.toLocalFile());
    QPixmap sized = icon.pixmap(QSize(16, 16));
    return WebsiteBrowserApplication{*identifier, workspace_->displayNameOfApplication(url), url,
                                     sized.isNull() ? icon : QIcon(sized)};
}

std::vector<WebsiteBrowserApplication> WebsiteBrowserService::applicationsFor(const QUrl& address) {
    std::vector<WebsiteBrowserApplication> applications;
    std::set<std::string> taken;
    for (const QUrl& url : workspace_->urlsForApplications(address)) {
        auto made = application(url);
        // The first URL with an identifier wins, which is why repeats are dropped in the
        // workspace's order, before sorting by name.
        if (!made || !taken.insert(lowerCasedIdentifier(made->bundleIdentifier)).second) continue;
        applications.push_back(std::move(*made));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::ranges::stable_sort(applications, [&](const auto& a, const auto& b) {
        return compareNames(qText(a.name), qText(b.name), collator) < 0;
    });
    return applications;
}

std::vector<WebsiteBrowserApplication> WebsiteBrowserService::availableBrowsers() {
    auto browsers = applicationsFor(probeAddress());
    auto fallback = defaultBrowser();
    if (!fallback) return browsers;
    auto identifier = lowerCasedIdentifier(fallback->bundleIdentifier);
    // The default browser is left out of this list; callers get it from defaultBrowser. When there
    // is none, the list stays complete.
    std::erase_if(browsers, [&](const auto& browser) { return lowerCasedIdentifier(browser.bundleIdentifier) == identifier; });
    return browsers;
}

std::optional<WebsiteBrowserApplication> WebsiteBrowserService::defaultBrowser() {
    auto url = workspace_->defaultApplicationURL(probeAddress());
    if (!url) return std::nullopt;
    return application(*url);
}

QCoro::Task<Expected<bool, WebsiteBrowserError>> WebsiteBrowserService::openWebsite(
    QUrl address, std::optional<std::string> browserBundleIdentifier) {
    // Holds the workspace across the suspension below; after it, only this local and the
    // coroutine's own parameters are used, not the service.
    auto workspace = workspace_;
    if (browserBundleIdentifier) {
        auto wanted = lowerCasedIdentifier(*browserBundleIdentifier);
        auto candidates = applicationsFor(address);
        auto chosen = std::ranges::find_if(
            candidates, [&](const auto& candidate) { return lowerCasedIdentifier(candidate.bundleIdentifier) == wanted; });
        if (chosen != candidates.end()) {
            auto opening = workspace->open(address, chosen->applicationURL);
            if (co_await std::move(opening)) co_return false;
        }
    }
    if (!workspace->openWithDefaultApplication(address)) co_return unexpected(WebsiteBrowserError::failedToOpen);
    // True tells the caller that a browser was asked for but the default one opened the address.
    // False means either that the chosen browser opened it, above, or that none was asked for.
    co_return browserBundleIdentifier.has_value();
}

}  // namespace velmar::app
