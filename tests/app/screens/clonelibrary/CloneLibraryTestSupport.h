/*
 * Writes a state file, builds a store from it and shows the library page over that store, with a
 * scripted client answering the helper calls. A test fills `more` and the hooks, calls
 * startLibrary, then showPage, because the page is built over the store that startLibrary puts in
 * place. Inspection and execution share one gate and one call log, and are tied together by a plan
 * ID: the default inspection files its plan under it and the default execution looks it up there.
 * Widgets are found by object name, which for a clone's controls ends in its short ID.
 */
#pragma once

// A real store over a temporary state file with a scripted daemon, holding ready clones of
// "Sample", and what the screen tests need to find and drive its widgets.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QTest>

#include "app/screens/clonelibrary/CloneDeletionConfirmation.h"
#include "app/screens/clonelibrary/CloneLibraryPage.h"
#include "helper/protocol/CloneIdentity.h"
#include "tests/app/screens/LanguageFont.h"
#include "tests/app/screens/ScreenshotFiles.h"
#include "tests/app/store/CloneOperationTestSupport.h"
#include "tests/app/store/FakeCloneDeletionClient.h"

namespace velmar::app::testing {

using protocol::CloneDeletionItemKind;
using protocol::CloneDeletionItemSizeState;

// The named child of `root`, failing the test when there is none.
template <class T = QWidget>
T* child(const QObject& root, const QString& name) {
    // EXPECT, since ASSERT can only be used in a function returning void. A null is therefore
    // still handed back after the failure is recorded; click() stops on it, other callers have to
    // mind it themselves.
    auto* found = root.findChild<T*>(name);
    EXPECT_NE(found, nullptr) << "no " << name.toStdString();
    return found;
}

// The dialog of that name open now, anywhere.
template <class T = QWidget>
T* openDialog(const QString& name) {
    // A hidden dialog of the same name is passed over, and so is one of another type, so the
    // search goes on until all three conditions hold.
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible())
            if (auto* dialog = qobject_cast<T*>(widget)) return dialog;
    return nullptr;
}

inline void click(QWidget* widget) {
    // ASSERT leaves this function only; the calling test runs on after the recorded failure.
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

inline QString screenshotPath(const QString& name) { return screenshotPathIn(QStringLiteral("clonelibrary"), name); }

inline void saveScreenshot(QWidget& widget, const QString& name) {
    saveScreenshotIn(widget, QStringLiteral("clonelibrary"), name);
}

// The clone operations' daemon plus deletion: inspections plan two items for a clone and
// executions remove them, unless a test scripts otherwise.
class CloneLibraryFixture : public CloneOperationFixture {
protected:
    std::vector<PersistedCloneRecord> more;  // clones besides "Work"
    // Names are added in the order of the requests and before the gate is awaited, so a request
    // still held there is already counted.
    std::vector<std::string> deletionCalls;
    // Takes the place of plan(), so nothing is entered in `plans`. A test that sets it and goes on
    // to delete also needs onExecute, or has to enter the plan itself.
    std::function<HelperResult<protocol::InspectCloneDeletionResponse>(const Uuid&)> onInspect;
    std::function<HelperResult<protocol::ExecuteCloneDeletionResponse>(const protocol::ExecuteCloneDeletionRequest&)> onExecute;
    Gate deletionGate;
    std::map<Uuid, protocol::InspectCloneDeletionResponse> plans;
    // Inherited members outlive those declared here, so the page is destroyed before the store it
    // refers to.
    std::unique_ptr<CloneLibraryPage> page;

    // The record is only returned; the test puts it in `more`. The short ID comes first because
    // the bundle identifier and path are made from it: a short ID of "ab12" gives
    // "/home/someone/Clones/cab12/Clone.app".
    PersistedCloneRecord moreClone(std::string name, CloneInstallationState state = CloneInstallationState::ready) {
        auto record = cloneRecord(sample, std::move(name));
        record.shortID = protocol::shortIDFor(record.id);
        record.bundleIdentifier = "com.ostry.velma.clone." + record.shortID;
        record.sourceApplicationName = "Sample";
        record.version = "1.2.10";
        record.installationState = state;
        record.applicationPath = "/home/someone/Clones/c" + record.shortID + "/Clone.app";
        return record;
    }

    // The store over a state with "Work" shaped by `shape` and the clones in `more`.
    void startLibrary(const std::function<void(PersistedCloneRecord&)>& shape = {}) {
        clone.shortID = protocol::shortIDFor(clone.id);
        clone.bundleIdentifier = "com.ostry.velma.clone." + clone.shortID;
        // Runs after the identifiers are set, so `shape` sees the final ones and may override
        // them, and before the copy into the state, so its changes are saved.
        if (shape) shape(clone);
        PersistedStateV5 state;
        state.applications = {sample};
        state.clones = {clone};
        state.clones.insert(state.clones.end(), more.begin(), more.end());
        // The workspace holds entries for "Sample" and "Work" only; clones from `more` are in the
        // state without an entry here.
        state.workspaces = {{Uuid::random(), "Main", WorkspaceAccent::indigo, {applicationEntry, cloneEntry}}};
        writeState(state);
        client->unscriptAll();
        client->answer<HelperOperation::status>(capableHelperStatus(build));
        store = makeStore();
        followLanguageFont(*store);
        client->answerOperations();
        scriptDeletion();
        scriptInventory();
        store->setAppLanguage(AppLanguage::english);
        ASSERT_TRUE(store->helper().helperStatus().isInstalled());
    }

    // The inventory lists every clone the store has as ready now, as the daemon would.
    void scriptInventory() {
        client->script<HelperOperation::inventory>([this](auto, auto) -> HelperReply<HelperOperation::inventory> {
            client->calls.push_back("inventory");
            std::vector<protocol::HelperCloneManifest> listed;
            for (const auto& profile : store->clones().clones()) {
                // The store is read on each call, so a later rename or deletion shows in the next
                // inventory. Only `unavailable` clones are left out, which is how a test makes one
                // missing.
                if (profile.installationState == CloneInstallationState::unavailable) continue;
                protocol::HelperCloneManifest manifest;
                manifest.cloneID = profile.id;
                manifest.shortID = profile.shortID;
                manifest.sourceBundleIdentifier = sample.bundleIdentifier;
                manifest.cloneBundleIdentifier = profile.bundleIdentifier;
                manifest.displayName = profile.name;
                manifest.applicationPath = profile.applicationPath.value_or("");
                manifest.launchGatekeeperVersion = 9;
                manifest.sourceVersion = profile.version;
                listed.push_back(manifest);
            }
            co_return protocol::InventoryResponse{listed, {}};
        });
    }

    void scriptDeletion() {
        client->script<HelperOperation::inspectCloneDeletion>(
            [this](auto request, auto) -> HelperReply<HelperOperation::inspectCloneDeletion> {
                deletionCalls.push_back("inspect");
                co_await deletionGate.passage();
                // Looked up after the gate, so a test can still set the hook while the request is
                // held.
                if (onInspect) co_return onInspect(request.cloneID);
                co_return plan(request.cloneID);
            });
        client->script<HelperOperation::executeCloneDeletion>(
            [this](auto request, auto) -> HelperReply<HelperOperation::executeCloneDeletion> {
                deletionCalls.push_back("execute");
                co_await deletionGate.passage();
                if (onExecute) co_return onExecute(request);
                protocol::ExecuteCloneDeletionResponse response;
                // Reports each planned item as removed. `at` throws for a plan ID that no default
                // inspection issued.
                for (const auto& item : plans.at(request.planID).items) response.itemResults.push_back({item.id, item.kind, true, {}});
                co_return response;
            });
        client->script<HelperOperation::terminateClone>([this](auto, auto) -> HelperReply<HelperOperation::terminateClone> {
            deletionCalls.push_back("terminate");
            auto reply = client->terminateReply;
            co_return reply;
        });
    }

    protocol::InspectCloneDeletionResponse plan(const Uuid& cloneID) {
        // The clone has to be in the store, as the result of the search is dereferenced at once.
        const auto& profile = *std::ranges::find(store->clones().clones(), cloneID, &CloneProfile::id);
        protocol::InspectCloneDeletionResponse response;
        // A new ID for each inspection: inspecting one clone twice leaves two plans, and either
        // can be executed.
        response.planID = Uuid::random();
        response.clone = {profile.id, profile.shortID, profile.bundleIdentifier, profile.name};
        response.items = {{"managedClone:/c", CloneDeletionItemKind::managedClone, "/c", 4096, CloneDeletionItemSizeState::available},
                          {"preference:/p", CloneDeletionItemKind::preference, "/p", 12, CloneDeletionItemSizeState::available}};
        plans[response.planID] = response;
        return response;
    }

    void showPage(CloneLibraryPage::Options options = {}) {
        page = std::make_unique<CloneLibraryPage>(*store, std::move(options));
        page->resize(1000, 700);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        settle();
    }
    // Runs the queued work: the page's inventory refresh, the store's publications.
    void settle(int milliseconds = 30) { QTest::qWait(milliseconds); }

    QString id(const PersistedCloneRecord& record) const { return QString::fromStdString(record.shortID); }
    QWidget* control(const char* prefix, const PersistedCloneRecord& record) const {
        return child(*page, QLatin1String(prefix) + id(record));
    }

    // Delete pressed on "Work"'s card, then in its confirmation: the sheet, once the alert the
    // deletion raised shows; none when either did not come.
    CloneDeletionConfirmation* deleteUntilAlert() {
        click(control("clone.delete.", clone));
        // The sheet appears only after the inspection is answered, so it is polled for. A deletion
        // that succeeds raises no alert, and the second wait then runs out and gives null.
        if (!QTest::qWaitFor([&] { return page->deletionSheet() != nullptr; })) return nullptr;
        auto* sheet = page->deletionSheet();
        click(child(*sheet, QStringLiteral("cloneDeletion.delete")));
        if (!QTest::qWaitFor([&] { return sheet->alertBox() != nullptr; })) return nullptr;
        return sheet;
    }
};

}  // namespace velmar::app::testing
