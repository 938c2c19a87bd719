/*
 * Checks which browsers WebsiteBrowserService offers, how it describes the default one and which
 * application ends up opening a website, all without the real desktop. A test fills a
 * ScriptedWorkspace, hands it to the service and keeps a shared pointer to it, so it can change
 * the script between calls and read the attempted openings afterwards. The listing cases compare
 * identifiers and paths in order. The opening cases compare both the result and the sequence of
 * attempts, because a fallback shows in either.
 */
#include <gtest/gtest.h>

#include <QPixmap>
#include <map>

#include "app/desktop/WebsiteBrowserService.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app {
namespace {

using testing::awaitWithin;

// A desktop described by a table: the applications in its order, which one is the default,
// and which openings fail; it records what was opened.
struct ScriptedWorkspace final : WebsiteBrowserWorkspaceServing {
    struct Application {
        std::string path;
        // None and an empty string are different inputs here; the listing cases cover both.
        std::optional<std::string> identifier;
        std::string name;
    };
    std::vector<Application> applications;
    std::optional<std::string> defaultPath;
    std::vector<std::string> failingPaths;
    bool defaultOpens = true;
    std::vector<std::string> opened;  // paths, "default" for the default application

    static QUrl url(const std::string& path) { return QUrl::fromLocalFile(QString::fromStdString(path)); }
    // Gives a pointer into the table, valid only until the table is changed, or null for an
    // address that is not in it.
    const Application* find(const QUrl& url) const {
        for (const auto& application : applications)
            if (ScriptedWorkspace::url(application.path) == url) return &application;
        return nullptr;
    }

    // Keeps the table's order and ignores the address asked about. The case with a repeated
    // identifier depends on that order.
    std::vector<QUrl> urlsForApplications(const QUrl&) override {
        std::vector<QUrl> urls;
        for (const auto& application : applications) urls.push_back(url(application.path));
        return urls;
    }
    std::optional<QUrl> defaultApplicationURL(const QUrl&) override {
        return defaultPath ? std::optional(url(*defaultPath)) : std::nullopt;
    }
    // An application missing from the table looks the same as one without an identifier: both give
    // none.
    std::optional<std::string> bundleIdentifierOfApplication(const QUrl& application) override {
        auto found = find(application);
        return found ? found->identifier : std::nullopt;
    }
    std::string displayNameOfApplication(const QUrl& application) override {
        auto found = find(application);
        return found ? found->name : std::string{};
    }
    // Larger than the icon the service is expected to give, so a test can tell that it was made
    // smaller.
    QIcon iconOfFile(const QString&) override {
        QPixmap large(64, 64);
        large.fill(Qt::blue);
        return QIcon(large);
    }
    // Records the attempt before answering, so a refused opening is in the list too.
    bool openWithDefaultApplication(const QUrl&) override {
        opened.push_back("default");
        return defaultOpens;
    }
    // The path is recorded before the failure is decided, which is how a case can expect a failed
    // attempt followed by the default. Both addresses are taken by value, so the coroutine owns
    // them.
    QCoro::Task<Expected<void, WebsiteBrowserError>> open(QUrl, QUrl application) override {
        auto path = application.toLocalFile().toStdString();
        opened.push_back(path);
        if (std::ranges::count(failingPaths, path) > 0) co_return unexpected(WebsiteBrowserError::failedToOpen);
        co_return Expected<void, WebsiteBrowserError>{};
    }
};

// The path is joined to the identifier because two applications may share an identifier, and the
// path tells which of them was kept.
std::vector<std::string> identifiers(const std::vector<WebsiteBrowserApplication>& browsers) {
    std::vector<std::string> result;
    for (const auto& browser : browsers) result.push_back(browser.bundleIdentifier + "@" + browser.applicationURL.toLocalFile().toStdString());
    return result;
}

struct ListingCase {
    const char* name;
    std::vector<ScriptedWorkspace::Application> applications;
    std::optional<std::string> defaultPath;
    std::vector<std::string> expected;  // identifier@path in order
};

class BrowserListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(BrowserListing, ListsBrowsersWithoutTheDefaultSortedByName) {
    auto workspace = std::make_shared<ScriptedWorkspace>();
    workspace->applications = GetParam().applications;
    workspace->defaultPath = GetParam().defaultPath;
    WebsiteBrowserService service(workspace);
    EXPECT_EQ(identifiers(service.availableBrowsers()), GetParam().expected);
}

// In defaultLeftOutIgnoringCase the default is /a2 with a.desktop, so /a with A.desktop goes as
// well and /b alone remains. In firstIdentifierWins, web.desktop and WEB.desktop count as one and
// /second stays, being first in the table though not by its name. In numbersSortAsNumbers, Browser
// 2 comes before Browser 10, which plain text order would reverse.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserListing,
    ::testing::Values(
        ListingCase{"defaultLeftOut",
                    {{"/a", "a.desktop", "Alpha"}, {"/b", "b.desktop", "Beta"}, {"/c", "c.desktop", "Gamma"}},
                    "/b",
                    {"a.desktop@/a", "c.desktop@/c"}},
        ListingCase{"defaultLeftOutIgnoringCase",
                    {{"/a", "A.desktop", "Alpha"}, {"/b", "b.desktop", "Beta"}, {"/a2", "a.desktop", "Alpha copy"}},
                    "/a2",
                    {"b.desktop@/b"}},
        ListingCase{"noDefaultKeepsEveryBrowser",
                    {{"/a", "a.desktop", "Alpha"}, {"/b", "b.desktop", "Beta"}},
                    std::nullopt,
                    {"a.desktop@/a", "b.desktop@/b"}},
        ListingCase{"firstIdentifierWins",
                    {{"/second", "web.desktop", "Web"}, {"/first", "WEB.desktop", "Web copy"}, {"/x", "x.desktop", "X"}},
                    std::nullopt,
                    {"web.desktop@/second", "x.desktop@/x"}},
        ListingCase{"numbersSortAsNumbers",
                    {{"/10", "b10", "Browser 10"}, {"/2", "b2", "Browser 2"}, {"/z", "z", "zeta"}, {"/a", "a", "Alpha"}},
                    std::nullopt,
                    {"a@/a", "b2@/2", "b10@/10", "z@/z"}},
        ListingCase{"applicationsWithoutIdentifierLeftOut",
                    {{"/none", std::nullopt, "None"}, {"/empty", "", "Empty"}, {"/ok", "ok", "Ok"}},
                    std::nullopt,
                    {"ok@/ok"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same service is asked three times while the script changes under it, so the default has to
// be looked up at each call, not remembered from the first.
TEST(BrowserListing, DefaultBrowserIsMadeLikeTheOthersWithASmallIcon) {
    auto workspace = std::make_shared<ScriptedWorkspace>();
    workspace->applications = {{"/a", "a.desktop", "Alpha"}, {"/nameless", std::nullopt, "X"}};
    WebsiteBrowserService service(workspace);
    EXPECT_FALSE(service.defaultBrowser());
    workspace->defaultPath = "/nameless";
    // A default application without an identifier counts as no default browser, just as the
    // listing leaves such applications out.
    EXPECT_FALSE(service.defaultBrowser());
    workspace->defaultPath = "/a";
    auto browser = service.defaultBrowser();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->bundleIdentifier, "a.desktop");
    EXPECT_EQ(browser->name, "Alpha");
    // The workspace offers 64 by 64 pixels; the browser carries 16 by 16 and no other size.
    EXPECT_EQ(browser->icon.availableSizes(), QList<QSize>{QSize(16, 16)});
}

struct OpeningCase {
    const char* name;
    // An identifier, not a path; none means the user chose no browser.
    std::optional<std::string> chosen;
    std::vector<std::string> failingPaths;
    bool defaultOpens;
    // True when the default browser had to stand in for the chosen one, false when the opening
    // went as asked. With nothing chosen, using the default is no fallback, so that gives false.
    std::optional<bool> expected;  // none: failedToOpen
    std::vector<std::string> opened;
};

class WebsiteOpening : public ::testing::TestWithParam<OpeningCase> {};

TEST_P(WebsiteOpening, FallsBackToTheDefaultBrowser) {
    auto workspace = std::make_shared<ScriptedWorkspace>();
    workspace->applications = {{"/a", "a.desktop", "Alpha"}, {"/b", "b.desktop", "Beta"}};
    // The default's path never appears in the expected openings: the service has to ask for the
    // default application itself, which is recorded as "default", rather than open /b by its path.
    workspace->defaultPath = "/b";
    workspace->failingPaths = GetParam().failingPaths;
    workspace->defaultOpens = GetParam().defaultOpens;
    WebsiteBrowserService service(workspace);
    auto result = awaitWithin(service.openWebsite(QUrl("https://example.org/"), GetParam().chosen));
    if (GetParam().expected) {
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, *GetParam().expected);
    } else {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), WebsiteBrowserError::failedToOpen);
    }
    EXPECT_EQ(workspace->opened, GetParam().opened);
}

// Cases where the chosen browser opens have a default that would refuse, so they also show that
// the default is not tried. With chosenFails, /a is tried and fails, then the default opens: the
// result is true and both attempts are recorded. A chosen browser that is gone leaves no attempt
// of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebsiteOpening,
    ::testing::Values(OpeningCase{"nothingChosen", std::nullopt, {}, true, false, {"default"}},
                      OpeningCase{"nothingChosenDefaultRefuses", std::nullopt, {}, false, std::nullopt, {"default"}},
                      OpeningCase{"chosenOpens", "a.desktop", {}, false, false, {"/a"}},
                      OpeningCase{"chosenMatchesIgnoringCase", "A.DESKTOP", {}, false, false, {"/a"}},
                      OpeningCase{"chosenMissing", "gone.desktop", {}, true, true, {"default"}},
                      OpeningCase{"chosenFails", "a.desktop", {"/a"}, true, true, {"/a", "default"}},
                      OpeningCase{"chosenAndDefaultFail", "a.desktop", {"/a"}, false, std::nullopt, {"/a", "default"}},
                      OpeningCase{"chosenMissingDefaultFails", "gone.desktop", {}, false, std::nullopt, {"default"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app
