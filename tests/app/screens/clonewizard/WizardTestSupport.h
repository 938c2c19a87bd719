/*
 * Builds a store whose daemon, analytics and website data are test doubles, and opens the
 * create-clone wizard over it. SetUp writes the state file and scripts the daemon's status before
 * the store is made; a test then calls open(), which has to come before the helpers that look into
 * the wizard. Those helpers press widgets found by object name and wait on the wizard's state, so
 * a test follows the same path as a user's clicks. The doubles are shared between fixture and
 * store, which lets a test change the daemon's answers or read the tracked events while the wizard
 * runs.
 */
#pragma once

// A real store over a temporary state file with a scripted daemon that preflights and makes
// clones, registered applications to offer, and what the wizard tests need to drive it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <set>

#include <qcoro/qcorotimer.h>

#include "app/kit/ApplicationPickerPopup.h"
#include "app/screens/clonewizard/ConfirmationStep.h"
#include "app/screens/clonewizard/CreateCloneWizard.h"
#include "app/screens/clonewizard/CustomizeStep.h"
#include "app/screens/clonewizard/SourceApplicationStep.h"
#include "app/screens/clonewizard/WizardErrorBlock.h"
#include "app/screens/clonewizard/WizardFooter.h"
#include "app/store/VelmarStore.h"
#include "tests/app/screens/LanguageFont.h"
#include "tests/app/screens/ScreenshotFiles.h"
#include "tests/app/store/CreationHelperClient.h"
#include "tests/app/store/StoreTestSupport.h"
#include "tests/app/store/WebsiteCloneDoubles.h"

namespace velmar::app::testing {

struct RecordingAnalytics final : AnalyticsClient {
    std::vector<AnalyticsEvent> events;
    bool isEnabled() const override { return true; }
    void track(const AnalyticsEvent& event) override { events.push_back(event); }
    // Picks the events of one type out of the variant, in the order they were tracked; empty when
    // there were none.
    template <class Event>
    std::vector<Event> all() const {
        std::vector<Event> found;
        for (const auto& event : events)
            if (const auto* match = std::get_if<Event>(&event)) found.push_back(*match);
        return found;
    }
};

// Opens when the test lets it: a daemon answer held back meanwhile.
struct Gate {
    bool open = false;
    // Looks at `open` every 2 ms and yields to the event loop in between, so the test can go on
    // and open it. A gate that is already open lets the caller through without waiting.
    QCoro::Task<> passage() {
        while (!open) co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }
};

// Searches the whole tree below `root`. A missing object is recorded as a failure and null is
// returned, since a fatal assertion can't be used in a function that returns a value; callers that
// dereference the result rely on the name being right.
template <class T = QWidget>
T* child(const QObject& root, const QString& name) {
    auto* found = root.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no " << name.toStdString();
    return found;
}

// Sends a real mouse click to the widget's centre. On null the assertion leaves this function but
// not the calling test, which goes on to its next line.
inline void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

inline QString screenshotPath(const QString& name) { return screenshotPathIn(QStringLiteral("clonewizard"), name); }

inline void saveScreenshot(QWidget& widget, const QString& name) {
    saveScreenshotIn(widget, QStringLiteral("clonewizard"), name);
}

// "Sample" and "Slack" registered, two workspaces, a daemon that makes what it is asked.
class WizardFixture : public ::testing::Test, public StoreFixture {
protected:
    // Used both as the build the store requires and as the one the daemon reports, so the helper
    // counts as installed.
    static constexpr std::int64_t build = 7;
    PersistedApplicationRecord sample = applicationRecord("Sample", "com.example.sample");
    PersistedApplicationRecord slack = applicationRecord("Slack", "com.tinyspeck.slackmacgap");
    PersistedApplicationRecord whatsapp = applicationRecord("WhatsApp", "net.whatsapp.WhatsApp");
    PersistedApplicationRecord wechat = applicationRecord("微信", "com.tencent.xinWeChat");
    Uuid main = Uuid::random(), spare = Uuid::random();
    std::shared_ptr<CreationHelperClient> client = std::make_shared<CreationHelperClient>();
    std::shared_ptr<RecordingAnalytics> analytics = std::make_shared<RecordingAnalytics>();
    std::shared_ptr<FakeDataStores> dataStores = std::make_shared<FakeDataStores>();
    QTemporaryDir settingsFolder;
    std::unique_ptr<VelmarStore> store;
    // Declared after the store so that it is destroyed first: the wizard is built on a reference
    // to the store.
    std::unique_ptr<CreateCloneWizard> wizard;

    void SetUp() override {
        // Has to be set before makeStore(), as do the state file and the status answer below, for
        // the store to start with them.
        moreServices = [this](StoreServices& services) {
            services.requiredHelperBuild = build;
            services.helperClient = client;
            services.analyticsClient = analytics;
            services.websiteCloneDataStoreService = dataStores;
            services.userDefaults =
                std::make_shared<QSettings>(settingsFolder.filePath("defaults.ini"), QSettings::IniFormat);
        };
        websiteClonesSupported = true;
        PersistedStateV5 state;
        state.applications = {sample, slack, whatsapp, wechat};
        state.workspaces = {{main, "Main", WorkspaceAccent::indigo, {}}, {spare, "Spare", WorkspaceAccent::cyan, {}}};
        writeState(state);
        client->answer<HelperOperation::status>(capableHelperStatus(build));
        store = makeStore();
        followLanguageFont(*store);
        client->answerOperations();
        store->setAppLanguage(AppLanguage::english);
        // A fatal failure in SetUp keeps the test's body from running, so no test goes on with a
        // helper that isn't installed.
        ASSERT_TRUE(store->helper().helperStatus().isInstalled());
        // Drops what was tracked while the store started, so a test counts just the events that
        // follow.
        analytics->events.clear();
    }

    void open(CloneDraft draft = {}, int step = 1,
              CreateCloneCompletionBehavior behavior = CreateCloneCompletionBehavior::showCloneLibrary) {
        // The workspace is filled in just for a wizard starting on step 1. A draft opened on a
        // later step keeps what it was given, so open(draft, 2) without a workspace leaves it
        // unset.
        if (!draft.workspaceID && step == 1) draft.workspaceID = main;
        wizard = std::make_unique<CreateCloneWizard>(*store, std::move(draft), step, behavior,
                                                     AnalyticsSource::cloneLibrary);
        wizard->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(wizard.get()));
        // The catalogue's sources load asynchronously; choosing from the list before they are in
        // could find no row. The event turn after this lets updates already queued reach the
        // widgets.
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!store->clones().isLoadingCloneSourceApplications()); }, 10000));
        QApplication::processEvents();
    }

    QAbstractButton* button(const char* name) const { return child<QAbstractButton>(*wizard, QLatin1String(name)); }
    const CreateCloneWizardState& state() const { return wizard->state(); }
    // Gives the English text whatever language the store is set to, so it matches the wizard's
    // labels while SetUp's language stands.
    std::string text(TextKey key, const TextArguments& arguments = {}) const {
        return shippedLocalization().text(key, AppLanguage::english, arguments);
    }

    // Chooses `name` from the picker's list, as a user does.
    void chooseFromList(const QString& name) {
        auto* step = child<SourceApplicationStep>(*wizard, QStringLiteral("wizard.step.source"));
        click(button("wizard.sourceApplication"));
        auto* picker = step->picker();
        ASSERT_TRUE(QTest::qWaitFor([&] { return bool(picker->isVisible()); }, 10000));
        auto* list = picker->list();
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            auto index = list->model()->index(row, 0);
            // Compares the row's whole shown text, case included, and the first match is taken.
            if (index.data().toString() != name) continue;
            // visualRect() is in the viewport's coordinates, so the click goes to the viewport and
            // not to the list itself.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
            // The popup closing is the sign that the choice was taken; returning earlier could
            // send the next click while it is still open.
            ASSERT_TRUE(QTest::qWaitFor([&] { return bool(!picker->isVisible()); }, 10000));
            return;
        }
        FAIL() << "no row " << name.toStdString();
    }

    // Step 1 to step 3 with `name`.
    void reachConfirmation(const QString& application = QStringLiteral("Sample")) {
        chooseFromList(application);
        click(button("wizard.next"));
        ASSERT_EQ(state().step, 2);
        // This press starts the preflight, whose answer comes later, so step 3 is waited for,
        // while step 2 above is there as soon as the click returns.
        click(button("wizard.next"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return (state().step) == (3); }, 10000));
    }

    // `block` is the object name of the error block, so a test can read one of several by name.
    // The block has to exist, as its message is read without a null check.
    QString errorText(const char* block) const {
        return child<WizardErrorBlock>(*wizard, QLatin1String(block))->message();
    }
};

}  // namespace velmar::app::testing
