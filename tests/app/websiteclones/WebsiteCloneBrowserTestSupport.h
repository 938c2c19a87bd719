/*
 * Turns the engine's asynchronous answers into calls a test can write one after another. Scripts,
 * page loads and clicks are waited for with a spinning event loop, which also lets the local site
 * in the same thread serve its pages. The fixture ties the parts together: clone() only describes
 * a profile, and open() gets its data store, opens the window and returns once the start page is
 * shown.
 */
#pragma once

// What the website-clone window tests share: a window coordinator over data stores in a
// temporary folder, a local site, and waits for pages and scripts of the real engine.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/websiteclones/WebsiteCloneBrowserSession.h"
#include "app/websiteclones/WebsiteCloneWindowCoordinator.h"
#include "core/WebsiteDataStoreService.h"
#include "tests/app/model/ModelTestSupport.h"
#include "tests/app/model/TaskWaiting.h"
#include "tests/app/websiteclones/LocalSite.h"

namespace velmar::app::testing {

// Returns a null QVariant, with a failure noted, when no answer comes within ten seconds.
inline QVariant evaluate(QWebEngineView* view, const QString& script) {
    QVariant answer;
    bool done = false;
    view->page()->runJavaScript(script, [&](const QVariant& value) {
        answer = value;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000)) ADD_FAILURE() << "script did not answer: " << script.toStdString();
    return answer;
}

// Waits until the view shows a finished page at that path.
inline bool showsPage(QWebEngineView* view, const QString& path) {
    return QTest::qWaitFor(
        [&] {
            // The path is compared first, so no script runs while another page is still shown. The
            // query is ignored.
            return view->url().path() == path && evaluate(view, QStringLiteral("document.readyState")).toString() ==
                                                     QStringLiteral("complete");
        },
        15000);
}

// A user's click on the element with this id of the page in the view (not of a frame).
inline void clickElement(QWebEngineView* view, const QString& id) {
    // The middle in the page's viewport: an element at x 8 and 40 wide is clicked at 28. An
    // unknown id makes the script throw, so the list comes back empty and the size check fails.
    auto box = evaluate(view, QStringLiteral("(() => { const r = document.getElementById('%1').getBoundingClientRect();"
                                             " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
                                  .arg(id))
                   .toList();
    ASSERT_EQ(box.size(), 2) << id.toStdString();
    // The engine takes input in the view's focus proxy, not in the view itself.
    QTest::mouseClick(view->focusProxy(), Qt::LeftButton, {}, QPoint(box[0].toInt(), box[1].toInt()));
}

class WebsiteCloneBrowserTest : public ::testing::Test {
public:
    // Declared first so that it is destroyed last, after the stores and windows that use it.
    QTemporaryDir folder;
    std::shared_ptr<core::WebsiteDataStoreService> stores = std::make_shared<core::WebsiteDataStoreService>(
        true, std::filesystem::path(folder.path().toStdString()) / "WebsiteDataStores");
    std::shared_ptr<const Localization> localization = std::make_shared<Localization>(shippedLocalization());
    std::unique_ptr<WebsiteCloneWindowCoordinator> windows =
        std::make_unique<WebsiteCloneWindowCoordinator>(localization);
    LocalSite site;

    // The random id makes each call a clone of its own, even for the same path.
    WebsiteCloneProfile clone(const QString& path, WebsiteCloneDevicePreset preset = WebsiteCloneDevicePreset::adaptive) {
        WebsiteCloneProfile profile;
        profile.id = Uuid::random();
        profile.name = "Site";
        profile.startURLString = site.url(path).toString().toStdString();
        profile.devicePreset = preset;
        return profile;
    }

    // Expectations, not assertions: ASSERT macros cannot be used in a function that returns a
    // value.
    WebsiteCloneBrowserSession& open(const WebsiteCloneProfile& profile) {
        auto dataStore = stores->dataStore(profile.id);
        EXPECT_TRUE(dataStore.hasValue());
        auto opened = awaitWithin(windows->openWindow(profile, *dataStore));
        EXPECT_TRUE(opened.hasValue());
        auto& session = windows->group(profile.id)->session();
        EXPECT_TRUE(showsPage(session.activeWebView(), QUrl(QString::fromStdString(profile.startURLString)).path()));
        return session;
    }
};

}  // namespace velmar::app::testing
