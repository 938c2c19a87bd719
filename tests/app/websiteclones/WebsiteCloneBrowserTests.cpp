// Website-clone windows over the real browser engine and a local site: each clone's own
// cookies and storage that outlive its window, popups as tabs, device presets, the
// navigation policy and downloads.
#include <gtest/gtest.h>
#include <QAccessible>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/store/LiveWebsiteCloneDataStoreService.h"
#include "app/websiteclones/WebsiteCloneBrowserSession.h"
#include "app/websiteclones/WebsiteCloneBrowserView.h"
#include "app/websiteclones/WebsiteCloneContentMode.h"
#include "app/websiteclones/WebsiteCloneDownloads.h"
#include "app/websiteclones/WebsiteCloneWindowCoordinator.h"
#include "tests/app/websiteclones/WebsiteCloneBrowserTestSupport.h"

namespace velmar::app::testing {
namespace {

// Both clones load the same host and port, so the web's own origin rules would let them share
// everything. What keeps them apart is the data store, which goes by the profile's id.
TEST_F(WebsiteCloneBrowserTest, ALoginSurvivesItsWindowAndStaysInItsOwnClone) {
    // Max-Age makes the cookie a lasting one (86400 seconds are a day); without it, it would be a
    // session cookie, which is not meant to outlive the browser.
    site.route("/login", {200, "text/html", "<script>localStorage.setItem('who', 'alice')</script>ok",
                          {{"Set-Cookie", "session=alice; Max-Age=86400; Path=/"}}});
    site.page("/home", "home");
    auto first = clone("/login");
    open(first);
    windows->closeWindow(first.id);  // the profile is gone once this returns

    // The copy keeps the id and with it the data store. Only the start page changes, to one that
    // sets nothing, so whatever is found there was kept from the first window.
    auto again = first;
    again.startURLString = site.url("/home").toString().toStdString();
    auto& reopened = open(again);
    ASSERT_NE(site.lastRequest("/home"), nullptr);
    EXPECT_EQ(site.lastRequest("/home")->headers.value("cookie"), "session=alice");
    EXPECT_EQ(evaluate(reopened.activeWebView(), "localStorage.getItem('who')").toString(), "alice");

    auto second = clone("/home");
    auto& other = open(second);
    // The newest request for /home is now the second clone's. A header that was not sent reads as
    // empty.
    EXPECT_EQ(site.lastRequest("/home")->headers.value("cookie"), "");
    EXPECT_TRUE(evaluate(other.activeWebView(), "localStorage.getItem('who')").isNull());

    // Deleting the clone takes its folder, also right after its window closed.
    windows->closeWindow(first.id);
    LiveWebsiteCloneDataStoreService live(stores);
    EXPECT_TRUE(awaitWithin(live.removeDataStore(first.id)).hasValue());
    // Each store's folder is named by the clone's id. The second clone's window is still open, and
    // its folder has to stay.
    EXPECT_FALSE(std::filesystem::exists(stores->storesFolder() / first.id.text()));
    EXPECT_TRUE(std::filesystem::exists(stores->storesFolder() / second.id.text()));
}

TEST_F(WebsiteCloneBrowserTest, PopupsBecomeTabsThatCloseThemselvesButTheMainTabStays) {
    // Three ways to a new window: a target, a script and a blank page. The scripted one keeps its
    // handle in window.scripted so that the opener can close it later; "return false" stops the
    // link from moving the main page to "#".
    site.page("/start", "<a id=blank target=_blank href=/popup>open</a>"
                        "<a id=scripted href=# onclick=\"window.scripted = window.open('/scripted'); return false\">s</a>"
                        "<a id=empty href=# onclick=\"window.open('about:blank'); return false\">e</a>");
    site.page("/popup", "<title>Popup</title>popup");
    site.page("/scripted", "<title>Scripted</title>scripted");
    auto& session = open(clone("/start"));
    auto mainTab = session.activeTabID();

    clickElement(session.activeWebView(), "blank");
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.tabs().size() == 2; }, 10000));
    // The popup's tab has become the active one, so activeWebView() now means the popup.
    EXPECT_NE(session.activeTabID(), mainTab);
    EXPECT_EQ(session.tabs().back().openerID, std::optional(mainTab));
    ASSERT_TRUE(showsPage(session.activeWebView(), "/popup"));

    // Back to the main tab before each click, as only its page has the links.
    session.selectTab(mainTab);
    clickElement(session.activeWebView(), "scripted");
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.tabs().size() == 3; }, 10000));
    ASSERT_TRUE(showsPage(session.activeWebView(), "/scripted"));
    // The opener closes its popup: that tab goes, and its opener is active again.
    session.selectTab(mainTab);
    evaluate(session.activeWebView(), "window.scripted.close()");
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.tabs().size() == 2; }, 10000));
    // The remaining title tells which tab went: the scripted one, not the first popup.
    EXPECT_EQ(session.tabs().back().title, "Popup");

    // A blank window makes no tab; the main page closing itself changes nothing.
    clickElement(session.activeWebView(), "empty");
    evaluate(session.activeWebView(), "window.close()");
    // There is no event to wait for when nothing should happen, so a fixed time passes before the
    // count.
    QTest::qWait(500);
    EXPECT_EQ(session.tabs().size(), 2u);
    EXPECT_EQ(session.tabs().front().id, mainTab);
}

// A page that opens windows by itself, without the user: none becomes a tab. The user's own
// clicks open tabs up to the window's bound.
TEST_F(WebsiteCloneBrowserTest, OnlyTheUsersClicksOpenTabsAndOnlyUpToTheBound) {
    // Tries every way without a user: twenty windows in a loop, one more every 20 ms, and clicks
    // made by script on both links.
    site.page("/flood", "<a id=open href=# onclick=\"window.open('/popup'); return false\">open</a>"
                        "<a id=blank target=_blank href=/popup>blank</a>"
                        "<script>for (let i = 0; i < 20; i++) window.open('/popup?' + i);"
                        " setInterval(() => window.open('/popup'), 20);"
                        " document.getElementById('open').click(); document.getElementById('blank').click();</script>");
    // Blocks 40 pixels high keep the two links apart and easy to hit with a real click.
    site.page("/start", "<style>a{display:block;height:40px}</style>"
                        "<a id=open href=# onclick=\"window.open('/popup?' + Math.random()); return false\">open</a>"
                        "<a id=blank target=_blank href=/popup>blank</a>");
    site.page("/popup", "<title>Popup</title>popup");
    auto& session = open(clone("/flood"));
    auto mainTab = session.activeTabID();
    // Once more after loading, when the page has long settled into its timer.
    evaluate(session.activeWebView(), "document.getElementById('open').click(); window.open('/popup')");
    QTest::qWait(1000);
    EXPECT_EQ(session.tabs().size(), 1u);
    // Not even a request went out. The site keeps the query apart, so "/popup?7" would be found
    // here as well.
    EXPECT_FALSE(site.lastRequest("/popup"));

    EXPECT_EQ(session.maximumTabCount(), WebsiteCloneBrowserSession::defaultMaximumTabCount);
    session.setMaximumTabCount(4);  // the bound is the same at any size; a small one is quick
    // Leaving the flooding page ends its timer, so from here on only the clicks below can open
    // tabs.
    session.activeWebView()->load(site.url("/start"));
    ASSERT_TRUE(showsPage(session.activeWebView(), "/start"));
    // The main tab counts towards the bound of 4: clicks 1 to 3 bring 2, 3 and 4 tabs, and clicks
    // 4 to 6 have to bring none. Odd clicks go through the script, even ones through the target,
    // so both ways are tried below and above the bound.
    for (std::size_t click = 1; click <= 6; ++click) {
        session.selectTab(mainTab);
        clickElement(session.activeWebView(), click % 2 ? "open" : "blank");
        // Only the clicks below the bound have a new tab to wait for; the others are judged
        // together after the loop.
        if (click < 4) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return session.tabs().size() == click + 1; }, 10000)) << click;
        }
    }
    QTest::qWait(500);
    EXPECT_EQ(session.tabs().size(), 4u);
}

TEST_F(WebsiteCloneBrowserTest, PhonePresetGivesAMobilePageOf390AndChangingPresetReloads) {
    // The viewport line makes the page as wide as the device, so innerWidth shows the preset's
    // width.
    site.page("/start", "<meta name=viewport content='width=device-width'>start");
    auto profile = clone("/start", WebsiteCloneDevicePreset::phoneStandard);
    auto& session = open(profile);
    EXPECT_TRUE(site.lastRequest("/start")->headers.value("user-agent").contains("Mobile"));
    EXPECT_EQ(evaluate(session.activeWebView(), "window.innerWidth").toInt(), 390);

    bool asked = false;
    // Stands in for the store: the value returned says whether the new preset is accepted.
    windows->callbacks.onDevicePresetChange = [&](const Uuid&, WebsiteCloneDevicePreset) { return asked = true; };
    // Counts the start page only, so other requests the engine may make do not pass for a reload.
    auto starts = [&] { return std::ranges::count(site.requests(), QByteArray("/start"), &LocalSite::Request::path); };
    // Taken before the change, since the reload shows as one more request. The site answers with
    // no-store, so a reload has to come back to it.
    auto before = starts();
    EXPECT_TRUE(session.selectDevicePreset(WebsiteCloneDevicePreset::padLandscape));
    EXPECT_TRUE(asked);
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts() > before; }, 10000));
    // The newest request is the reload's, so the user agent changed along with the size.
    EXPECT_FALSE(site.lastRequest("/start")->headers.value("user-agent").contains("Mobile"));

    // A preset the store refuses changes nothing.
    windows->callbacks.onDevicePresetChange = [](const Uuid&, WebsiteCloneDevicePreset) { return false; };
    // The refusal is returned to the caller, and the preset accepted before stays in force.
    EXPECT_FALSE(session.selectDevicePreset(WebsiteCloneDevicePreset::phoneSmall));
    EXPECT_EQ(session.devicePreset(), WebsiteCloneDevicePreset::padLandscape);
}

// A preset window opens at the preset's size plus its bars the first time already: the bars
// are measured laid out, not before the window was ever shown.
TEST_F(WebsiteCloneBrowserTest, APresetWindowOpensAtThePresetsSizeAndItsBarsOnly) {
    site.page("/start", "start");
    // Each round makes a new clone, so both presets are tried on a window's first opening, not on
    // a resized one.
    for (auto preset : {WebsiteCloneDevicePreset::phoneStandard, WebsiteCloneDevicePreset::padLandscape}) {
        auto profile = clone("/start", preset);
        open(profile);
        auto* group = windows->group(profile.id);
        ASSERT_NE(group, nullptr);
        // Found by object name: the area that holds the page, without the bars around it.
        auto* content = group->view().findChild<QWidget*>(QStringLiteral("websiteCloneContent"));
        ASSERT_NE(content, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return group->window().isVisible(); }, 5000));
        // A moment for the layout to settle after the window is shown.
        QTest::qWait(50);
        EXPECT_EQ(content->size(), *devicePresetContentSize(preset)) << int(preset);
        // What the window has beyond the content is its bars, which must stay under 120 pixels:
        // content 800 high allows a window of at most 919.
        EXPECT_LT(group->window().height() - content->height(), 120) << int(preset);
        // A reader meets it as a window of its own, named by the clone.
        auto* announced = QAccessible::queryAccessibleInterface(&group->window());
        ASSERT_NE(announced, nullptr);
        EXPECT_EQ(announced->role(), QAccessible::Window);
        EXPECT_EQ(announced->text(QAccessible::Name), "Site");
    }
}

TEST_F(WebsiteCloneBrowserTest, FramesInsideAPageLoadButTheMainFrameStaysOnTheWeb) {
    site.page("/start",
              "<iframe id=blank src='about:blank'></iframe><iframe id=doc srcdoc='<b>in</b>'></iframe>"
              "<iframe id=data src='data:text/html,<p>data</p>'></iframe><a id=mail href='mailto:a@example.com'>m</a>");
    auto& session = open(clone("/start"));
    auto* view = session.activeWebView();
    // Reads the text inside the srcdoc frame, which is there only once that frame has really
    // loaded. The script fails while the frame has no body yet, and the wait then simply asks
    // again.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return evaluate(view, "document.getElementById('doc').contentDocument.body.innerText").toString() == "in"; },
        5000));

    std::vector<QUrl> asked;
    std::function<void(bool)> answer;
    // The reply is kept instead of being given at once. The question stays open, so the second
    // click below meets one that is still unanswered.
    session.confirmExternalLink = [&](const QUrl& url, std::function<void(bool)> reply) {
        asked.push_back(url);
        answer = std::move(reply);
    };
    std::vector<QUrl> handedOver;
    session.openWithSystem = [&](const QUrl& url) {
        handedOver.push_back(url);
        return true;
    };
    // A script's click is no user's: nothing is asked.
    evaluate(view, "document.getElementById('mail').click()");
    // Time for a question to appear, since the check is that none does.
    QTest::qWait(300);
    EXPECT_TRUE(asked.empty());
    // Two clicks of the user: one question at a time.
    for (int click = 0; click < 2; ++click) clickElement(view, "mail");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.empty(); }, 5000));
    QTest::qWait(300);
    EXPECT_EQ(asked.size(), 1u);
    answer(true);
    // Compared right after the answer, without a wait: the yes has to hand the address over before
    // it returns.
    EXPECT_EQ(handedOver, std::vector{QUrl("mailto:a@example.com")});

    // Scripts try to move the main frame to a data page, a local file, another program's scheme
    // and a phone number. Each has to leave the start page in place.
    for (auto target : {"data:text/html,<p>x</p>", "file:///etc/passwd", "other-app:thing", "tel:123"}) {
        evaluate(view, QStringLiteral("location.href = '%1'").arg(QLatin1String(target)));
        QTest::qWait(300);
        EXPECT_EQ(view->url().path(), "/start") << target;
        // Refused in silence: no error line.
        EXPECT_EQ(session.errorMessage(), std::nullopt) << target;
    }
    // Still the one question from the mail link: none of these four addresses was asked about.
    EXPECT_EQ(asked.size(), 1u);
}

class DownloadTest : public WebsiteCloneBrowserTest {
public:
    QTemporaryDir downloads;
    std::vector<QString> proposed;
    std::vector<QString> trashed;
    std::optional<QString> chosen;

    WebsiteCloneBrowserSession& openDownloads() {
        // Two ways to a download: the link's own download attribute, and a response the engine
        // cannot show as a page.
        site.page("/start", "<a id=attr download='report.txt' href='/report'>r</a><a id=bin href='/data.bin'>b</a>");
        site.route("/report", {200, "text/plain", "new report", {}});
        // The name climbs two folders up, to show that only its last part is proposed.
        site.route("/data.bin", {200, "application/octet-stream", QByteArray(1000, 'x'),
                                 {{"Content-Disposition", "attachment; filename=\"../../data.bin\""}}});
        auto& session = open(clone("/start"));
        session.downloads().chooseDestination = [this](const QString& name, auto answer) {
            proposed.push_back(name);
            answer(chosen);
        };
        // Removes the file, so the place is free for the new one as it would be after a real move
        // to the trash.
        session.downloads().moveToTrash = [this](const QString& path) {
            trashed.push_back(path);
            return QFile::remove(path);
        };
        return session;
    }
    // A missing or unreadable file reads as empty, so the waits can poll it before the download
    // has made it.
    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(DownloadTest, ALinkAndAnUnshownResponseLandWhereTheUserSaves) {
    auto& session = openDownloads();
    chosen = downloads.filePath("mine.txt");
    evaluate(session.activeWebView(), "document.getElementById('attr').click()");
    ASSERT_TRUE(QTest::qWaitFor([&] { return contents(*chosen) == "new report"; }, 10000));
    // The proposal comes from the link, although the file was saved as mine.txt.
    EXPECT_EQ(proposed, std::vector<QString>{"report.txt"});

    chosen = downloads.filePath("data.bin");
    evaluate(session.activeWebView(), "document.getElementById('bin').click()");
    // The full size is waited for, so a file still being written does not pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return contents(*chosen).size() == 1000; }, 10000));
    EXPECT_EQ(proposed.back(), "data.bin");  // no folders from the server's name
    EXPECT_EQ(session.errorMessage(), std::nullopt);
}

TEST_F(DownloadTest, ReplacingTrashesTheOldFileAndCancellingSavesNothing) {
    auto& session = openDownloads();
    // The same path as the file written below, so the download has to replace it.
    chosen = downloads.filePath("report.txt");
    QFile old(*chosen);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    evaluate(session.activeWebView(), "document.getElementById('attr').click()");
    ASSERT_TRUE(QTest::qWaitFor([&] { return contents(*chosen) == "new report"; }, 10000));
    EXPECT_EQ(trashed, std::vector{*chosen});
    // One file in all: no partial download and no second copy beside it.
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files), QStringList{"report.txt"});

    chosen.reset();
    evaluate(session.activeWebView(), "document.getElementById('bin').click()");
    // The second proposal shows that the dialog was reached; only then does the wait below say
    // something about what was not saved.
    ASSERT_TRUE(QTest::qWaitFor([&] { return proposed.size() == 2; }, 10000));
    QTest::qWait(500);
    EXPECT_EQ(QDir(downloads.path()).entryList(QDir::Files), QStringList{"report.txt"});
}

}  // namespace
}  // namespace velmar::app::testing

namespace velmar::app::testing {
namespace {

// The window in both system languages: two tabs, a page loading, and a page that failed.
class WebsiteCloneWindowScreenshotTest : public WebsiteCloneBrowserTest,
                                         public ::testing::WithParamInterface<const char*> {
public:
    // Pictures the whole window under a name made of state and language, such as
    // website-clone-loading-en.png. A failed assertion leaves only this function, and the test
    // goes on to its next state.
    void save(WebsiteCloneProfile& profile, const char* state) {
        // Lets the last changes be painted before the window is grabbed.
        QTest::qWait(300);
        QImage shot = windows->group(profile.id)->window().grab().toImage();
        ASSERT_FALSE(shot.isNull());
        QString path = QDir(QStringLiteral(VELMAR_BUILD_DIR))
                           .filePath(QStringLiteral("screenshots/website-clone-%1-%2.png").arg(state, GetParam()));
        // Saving an image does not create folders, so they are made first.
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(shot.save(path));
        std::printf("screenshot: %s\n", path.toUtf8().constData());
    }
};

TEST_P(WebsiteCloneWindowScreenshotTest, TwoTabsLoadingAndAnError) {
    // The fixture has already made a coordinator with the default language. Both are replaced
    // before a window opens, so that the window's texts come from the language under test.
    localization = std::make_shared<Localization>(shippedLocalization({GetParam()}));
    windows = std::make_unique<WebsiteCloneWindowCoordinator>(localization);
    site.page("/start", "<title>Inbox</title><h1>Inbox</h1><a id=blank target=_blank href=/popup>Open</a>");
    site.page("/popup", "<title>Message</title><h1>Message</h1>");
    // The last true is stalls: the site never answers, so the window keeps loading for as long as
    // the picture takes.
    site.route("/slow", {200, "text/html", {}, {}, true, true});
    auto profile = clone("/start");
    profile.name = "Mail";
    auto& session = open(profile);
    clickElement(session.activeWebView(), "blank");
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.tabs().size() == 2; }, 10000));
    ASSERT_TRUE(showsPage(session.activeWebView(), "/popup"));
    save(profile, "two-tabs");

    session.activeWebView()->load(site.url("/slow"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.isLoading(); }, 5000));
    save(profile, "loading");

    // The local site does not listen at this address, so the load fails and the window has an
    // error to show.
    session.activeWebView()->load(QUrl("http://127.0.0.1:1/"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.errorMessage().has_value(); }, 10000));
    save(profile, "error");
}

// Test names may hold only letters, digits and underscores, so "zh-Hans" cannot be one itself. The
// first letter decides: "en" gives English, anything else Chinese, so a third language needs a
// case of its own to keep the names distinct.
INSTANTIATE_TEST_SUITE_P(Languages, WebsiteCloneWindowScreenshotTest, ::testing::Values("en", "zh-Hans"),
                         [](const auto& info) { return std::string(info.param[0] == 'e' ? "English" : "Chinese"); });

}  // namespace
}  // namespace velmar::app::testing
