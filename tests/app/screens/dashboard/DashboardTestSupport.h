/*
 * Puts a dashboard in a real window over a store that reads a state file written beforehand, and
 * gives tests two views of the result: what the store holds and what the cards show. A test calls
 * open() before it touches store, window or dashboard, which are null until then. Comparing
 * entryTitles() with shownTitles() tells whether a change reached the store, the screen or both.
 * The free functions after the class hold no state and work on the widget or button handed to
 * them.
 */
#pragma once

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "app/screens/dashboard/EntryCard.h"
#include "app/screens/dashboard/EntryCell.h"
#include "app/screens/dashboard/EntryGrid.h"
#include "app/screens/dashboard/WorkspaceDashboard.h"
#include "tests/app/screens/LanguageFont.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {

// A store over a state file with two workspaces: "Main" holds Chrome, Notes, a clone of
// Chrome and a website (in that order), "Second" is empty; the dashboard in a window.
class DashboardFixture : public StoreFixture {
public:
    // The records are built with the fixture, before open(), so a test can refer to an entry by
    // its id from the start. Their order matters: the clone and the entries read records declared
    // above them.
    PersistedApplicationRecord chrome = applicationRecord("Chrome", "com.google.chrome");
    PersistedApplicationRecord notes = applicationRecord("Notes", "com.example.notes");
    PersistedCloneRecord clone = [this] {
        auto record = cloneRecord(chrome, "Chrome Work");
        record.sourceApplicationName = "Chrome";
        record.version = "120.0";
        return record;
    }();
    PersistedWorkspaceEntryRecord chromeEntry = applicationEntryRecord(chrome.id);
    PersistedWorkspaceEntryRecord notesEntry = applicationEntryRecord(notes.id);
    PersistedWorkspaceEntryRecord cloneEntry{Uuid::random(), {PersistedWorkspaceEntryPayload::Clone{clone.id}}, {}, {}, {}};
    PersistedWorkspaceEntryRecord websiteEntry{
        Uuid::random(), {PersistedWorkspaceEntryPayload::Website{"Docs", "https://docs.example.com/start"}}, {}, {}, {}};
    Uuid main = Uuid::random(), second = Uuid::random();
    // Declared before window, so it is destroyed after it: the dashboard inside the window was
    // built on this store and has to go first.
    std::unique_ptr<VelmarStore> store;
    std::unique_ptr<QWidget> window;
    // Owned by window through its Qt parent. After window.reset() the pointer no longer refers to
    // a live dashboard.
    WorkspaceDashboard* dashboard = nullptr;

    // Returns a fresh value, so a test can alter its copy before open(). "Main" comes first, which
    // is why tests read saved entries from workspaces.front().
    PersistedStateV5 defaultState() const {
        PersistedStateV5 state;
        state.applications = {chrome, notes};
        state.clones = {clone};
        state.workspaces = {{main, "Main", WorkspaceAccent::indigo, {chromeEntry, notesEntry, cloneEntry, websiteEntry}},
                            {second, "Second", WorkspaceAccent::coral, {}}};
        return state;
    }

    // Starts the store on `state` and shows the dashboard `width` wide.
    void open(const PersistedStateV5& state, AppLanguage language = AppLanguage::english, int width = 1180,
              std::shared_ptr<CloneSheetOpening> cloneSheets = nullptr) {
        // The file has to exist before the store is made, since the store starts from it. The
        // language is set before the dashboard is built, so its widgets are created under that
        // language.
        writeState(state);
        store = makeStore();
        followLanguageFont(*store);
        store->setAppLanguage(language);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        dashboard = new WorkspaceDashboard(*store, std::move(cloneSheets), window.get());
        layout->addWidget(dashboard);
        window->resize(width, 760);
        window->show();
        (void)QTest::qWaitForWindowExposed(window.get());
        settle();
    }
    void open() { open(defaultState()); }

    static void settle() {
        // Handling one event can post others, such as a layout request after a resize, so a single
        // pass may not be enough. This does not wait for timers.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    template <class T = QWidget>
    T* find(const QString& name) const {
        return dashboard->findChild<T*>(name);
    }
    std::vector<std::string> entryTitles(const Uuid& workspaceID) const {
        std::vector<std::string> titles;
        auto workspace = store->workspaces().workspace(workspaceID).value();
        for (const auto& entry : workspace.entries) titles.push_back(entry.title);
        return titles;
    }
    // Reads the cards in grid order, so in the middle of a drag it gives the previewed order while
    // entryTitles() still gives the stored one.
    std::vector<std::string> shownTitles() const {
        std::vector<std::string> titles;
        for (auto* cell : dashboard->entryGrid()->cells()) titles.push_back(cell->card().entry().title);
        return titles;
    }
    // Compares the whole title, so "Chrome" does not match "Chrome Work". With equal titles the
    // first card wins; null when there is none.
    EntryCell* cellTitled(const std::string& title) const {
        for (auto* cell : dashboard->entryGrid()->cells())
            if (cell->card().entry().title == title) return cell;
        return nullptr;
    }
    std::string english(TextKey key, const TextArguments& arguments = {}) const {
        return shippedLocalization().text(key, AppLanguage::english, arguments);
    }
};

// Builds a menu button's menu as opening it would, then chooses the item of that name.
inline QAction* menuItem(QToolButton* button, const QString& name) {
    if (!button || !button->menu()) return nullptr;
    // A menu filled in answer to this signal has no actions before it, and the search below would
    // come back null.
    emit button->menu()->aboutToShow();
    return button->menu()->findChild<QAction*>(name);
}

inline QString accessibleDescription(QWidget* widget) {
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    // An empty result can mean an empty description or a widget without an accessible interface.
    return interface ? interface->text(QAccessible::Description) : QString();
}

inline QString accessibleName(QWidget* widget) {
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(QAccessible::Name) : QString();
}

// Saves a screenshot under the build folder for review.
inline void saveScreenshot(QWidget& widget, const QString& name) {
    QString path = QDir(QStringLiteral(VELMAR_BUILD_DIR)).filePath(QStringLiteral("screenshots/dashboard/%1.png").arg(name));
    // QImage::save does not create folders, so the path has to be there first.
    QDir().mkpath(QFileInfo(path).path());
    QImage shot = widget.grab().toImage();
    // Records a failure without leaving the function, so the test goes on to its remaining steps.
    if (!shot.save(path)) ADD_FAILURE() << "could not save " << path.toStdString();
    std::printf("screenshot: %s\n", path.toUtf8().constData());
}

}  // namespace velmar::app::testing
