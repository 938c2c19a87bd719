// What a website clone's pages can hand to the desktop, on the desktop's own platform: there
// the engine gives an address it cannot load to the desktop's opener, which is a recording
// stand-in here. A click in a frame that fills the window hands nothing over; a mail link
// asks first, and only the user's yes hands it over.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/websiteclones/WebsiteCloneBrowserSession.h"
#include "app/websiteclones/WebsiteCloneWindowCoordinator.h"
#include "tests/app/websiteclones/WebsiteCloneBrowserTestSupport.h"

namespace velmar::app::testing {
namespace {

class DesktopHandOffTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(standIns.isValid());
        // The desktop's opener: records each address it is given.
        QFile opener(standIns.filePath("xdg-open"));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + record().toUtf8() + "'\n");
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", standIns.path().toUtf8() + ":" + qgetenv("PATH"));
    }

    QString record() const { return standIns.filePath("opened"); }
    QStringList opened() const {
        QFile file(record());
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir standIns;
    QTemporaryDir folder;
    std::shared_ptr<core::WebsiteDataStoreService> stores = std::make_shared<core::WebsiteDataStoreService>(
        true, std::filesystem::path(folder.path().toStdString()) / "WebsiteDataStores");
    WebsiteCloneWindowCoordinator windows{std::make_shared<Localization>(shippedLocalization())};
    LocalSite site;
    LocalSite otherSite;
};

TEST_F(DesktopHandOffTest, AClickInAFrameHandsNothingOverAndMailIsAskedFirst) {
    // The stand-in is what this platform opens addresses with.
    ASSERT_TRUE(QDesktopServices::openUrl(QUrl("other-app:control")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened() == QStringList{"other-app:control"}; }, 10000));
    QFile::remove(record());

    const QByteArray links = "<style>body{margin:0} a{display:block;height:33vh}</style>"
                             "<a id=other href='rtproof:ran'>other</a><a id=mail href='mailto:a@example.com'>mail</a>"
                             "<a id=tel href='tel:123'>tel</a>";
    otherSite.page("/frame", links);
    site.page("/start", "<style>body{margin:0} iframe{border:0;display:block;width:100vw;height:100vh}</style>"
                        "<iframe id=frame onload='document.title=\"framed\"' src='" + otherSite.url("/frame").toEncoded() + "'></iframe>");
    WebsiteCloneProfile profile;
    profile.id = Uuid::random();
    profile.name = "Site";
    profile.startURLString = site.url("/start").toString().toStdString();
    auto dataStore = stores->dataStore(profile.id);
    ASSERT_TRUE(dataStore.hasValue());
    ASSERT_TRUE(awaitWithin(windows.openWindow(profile, *dataStore)).hasValue());
    auto& session = windows.group(profile.id)->session();
    auto* view = session.activeWebView();
    // The frame's page has loaded (its load event reached the outer page), then is drawn; under
    // load either takes a while.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->title() == "framed"; }, 30000));
    QTest::qWait(1000);

    std::vector<QUrl> asked;
    std::function<void(bool)> answer;
    session.confirmExternalLink = [&](const QUrl& url, std::function<void(bool)> reply) {
        asked.push_back(url);
        answer = std::move(reply);
    };
    auto clickAt = [&](double share) {
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {},
                          QPoint(view->width() / 2, int(view->height() * share)));
    };
    clickAt(1.0 / 6);  // the other program's link
    QTest::qWait(1500);
    EXPECT_TRUE(opened().isEmpty());
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(view->url().path(), "/start");

    clickAt(0.5);  // the mail link
    ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.empty(); }, 20000));
    EXPECT_EQ(asked, std::vector{QUrl("mailto:a@example.com")});
    QTest::qWait(500);
    EXPECT_TRUE(opened().isEmpty());  // nothing before the answer
    answer(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened() == QStringList{"mailto:a@example.com"}; }, 10000));
    EXPECT_EQ(evaluate(view, "document.getElementById('frame') !== null").toBool(), true);
}

}  // namespace
}  // namespace velmar::app::testing
