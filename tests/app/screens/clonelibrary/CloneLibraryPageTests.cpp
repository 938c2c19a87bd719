// The clone library page over a real store and a scripted daemon: cards that follow the
// store's rows, what a card shows and offers in each state, the deletion road through the
// confirmation, restoration and upgrades, and the page's coalesced inventory refresh.
#include <QAccessible>
#include <QMessageBox>
#include <QProgressBar>

#include "app/kit/AppIconView.h"
#include "app/kit/StatusPill.h"
#include "app/model/CloneIconAssetRepository.h"
#include "app/screens/clonelibrary/CloneIconCache.h"
#include "app/screens/clonelibrary/CloneLibraryCard.h"
#include "tests/app/screens/StandInDialog.h"
#include "tests/app/screens/clonelibrary/CloneLibraryTestSupport.h"
#include "tests/app/screens/clonelibrary/WindowDoubleClick.h"

namespace velmar::app::testing {
namespace {

using State = CloneInstallationState;

// Adds nothing to CloneLibraryFixture. It gives the plain TEST_F cases a suite of their own, which
// they need because the TEST_P suites below use fixtures that also carry a parameter.
class CloneLibraryPageTest : public CloneLibraryFixture {};

// The page starts with two rows, the fixture's own clone and "Play". The list `more` is filled
// before startLibrary, as in the other tests that need extra clones.
TEST_F(CloneLibraryPageTest, CardsFollowTheStoresRowsWithoutBeingMadeAgain) {
    auto play = moreClone("Play");
    more = {play};
    startLibrary();
    showPage();
    ASSERT_EQ(page->cards().size(), 2u);
    auto* workCard = page->card(clone.id);
    auto* playCard = page->card(play.id);
    ASSERT_TRUE(workCard && playCard);
    EXPECT_EQ(workCard->objectName(), QStringLiteral("clone.card.") + id(clone));

    // One clone's state changes: its card shows it, and no card is replaced.
    store->clones().setCloneStatus(CloneStatus::launching, play.id);
    // Comparing addresses is what shows that the cards were kept: a page that rebuilt them would
    // show the same states and names, and only the pointers taken before the change would give it
    // away.
    EXPECT_EQ(page->card(play.id), playCard);
    EXPECT_EQ(page->card(clone.id), workCard);
    EXPECT_FALSE(control("clone.launch.", play)->isEnabled());
    EXPECT_TRUE(control("clone.launch.", clone)->isEnabled());

    // The store drops a clone: its card goes, the other stays as it was.
    auto remaining = store->clones().clones();
    // Drops the first row, which has to be the fixture's clone, since the checks below expect the
    // card of "Play" to be the one left.
    remaining.erase(remaining.begin());
    store->clones().publishClones(remaining);
    // The page gets its turn before the counts. findChild would still find the dropped card for as
    // long as it remained a child of the page.
    settle();
    ASSERT_EQ(page->cards().size(), 1u);
    EXPECT_EQ(page->cards().front(), playCard);
    EXPECT_EQ(page->findChild<QWidget*>(QStringLiteral("clone.card.") + id(clone)), nullptr);
}

// What a card shows and which of its buttons work, state by state.
struct CardCase {
    // Becomes the last part of the test's name through the lambda at the end of the instantiation,
    // so it must be unique and hold only characters GoogleTest accepts in a name.
    const char* name;
    State state;
    CloneStatus status;
    const char* statusElement;  // the one status element shown
    // Compared only when statusElement is the "clone.status." pill; the "unavailable" case expects
    // no pill, so its value here is never read.
    TextKey statusText;
    // Whether each button is expected to be enabled. The test looks all three up in every case, so
    // a button must exist even where it may not be pressed.
    bool launch, edit, remove;
    // The delete button goes by another name once a deletion is pending: the "deleting" case looks
    // for "clone.retryDelete." where the others look for "clone.delete.".
    const char* deletePrefix;
};

class CardStates : public CloneLibraryFixture, public ::testing::WithParamInterface<CardCase> {};

// Writes the case's state into the record before the store starts, sets the launch status on the
// running store, and only then shows the page, so the cards are built over the finished
// combination.
TEST_P(CardStates, ShowOneStatusAndEnableTheButtonsTheStateAllows) {
    const auto& c = GetParam();
    startLibrary([&](PersistedCloneRecord& record) {
        record.installationState = c.state;
        record.version = "1.2.10";  // no upgrade on offer
        // A record in the deleting state is written together with the mode of its pending
        // deletion; the other states leave that field as it was.
        if (c.state == State::deleting) record.pendingDeletionMode = protocol::CloneDeletionMode::cleanKnownData;
    });
    // The inventory would settle these states; the page is shown over them as they are.
    client->unscript(HelperOperation::inventory);
    store->clones().setCloneStatus(c.status, clone.id);
    showPage();
    // All three elements must exist in every state and differ only in visibility, so one that is
    // missing fails by itself and is not taken for a hidden one.
    for (const char* element : {"clone.status.", "clone.restore.status.", "clone.upgrade."}) {
        auto* widget = page->findChild<QWidget*>(QLatin1String(element) + id(clone));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->isVisible(), QLatin1String(element) == QLatin1String(c.statusElement)) << element;
    }
    // The restore prompt is checked apart from the three status elements, because it is expected
    // for an unavailable clone and in no other case.
    auto* restorePrompt = page->findChild<QWidget*>(QStringLiteral("clone.restore.") + id(clone));
    EXPECT_EQ(restorePrompt->isVisible(), c.state == State::unavailable);
    if (QLatin1String(c.statusElement) == QLatin1String("clone.status.")) {
        EXPECT_EQ(child<StatusPill>(*page, QStringLiteral("clone.status.") + id(clone))->title().toStdString(), text(c.statusText));
    }
    EXPECT_EQ(control("clone.launch.", clone)->isEnabled(), c.launch);
    EXPECT_EQ(control("clone.edit.", clone)->isEnabled(), c.edit);
    EXPECT_EQ(control(c.deletePrefix, clone)->isEnabled(), c.remove);
}

// Installation state and launch status act separately. "launching" and "running" are both
// State::ready: launching turns off the launch button alone, while running leaves all three
// buttons on. A deleting clone can be neither launched nor edited, but its deletion can be tried
// again.
INSTANTIATE_TEST_SUITE_P(
    States, CardStates,
    ::testing::Values(
        CardCase{"creating", State::creating, CloneStatus::notRunning, "clone.status.", "clone.status.creating"_key, false, false, false, "clone.delete."},
        CardCase{"ready", State::ready, CloneStatus::notRunning, "clone.status.", "common.ready"_key, true, true, true, "clone.delete."},
        CardCase{"launching", State::ready, CloneStatus::launching, "clone.status.", "status.launching"_key, false, true, true, "clone.delete."},
        CardCase{"running", State::ready, CloneStatus::running, "clone.status.", "status.running"_key, true, true, true, "clone.delete."},
        CardCase{"updating", State::updating, CloneStatus::notRunning, "clone.status.", "clone.status.updating"_key, false, false, false, "clone.delete."},
        CardCase{"deleting", State::deleting, CloneStatus::notRunning, "clone.status.", "common.deleting"_key, false, false, true, "clone.retryDelete."},
        CardCase{"unavailable", State::unavailable, CloneStatus::notRunning, "", "common.ready"_key, false, false, true, "clone.delete."}),
    [](const auto& info) { return std::string(info.param.name); });

// The record carries the id of the operation that restores it, and progress reports carry an
// operation id too. The card may move its bar only when the two are equal.
TEST_F(CloneLibraryPageTest, ARestorationUnderWayShowsItsProgressOnlyWhenTheOperationMatches) {
    const auto operation = Uuid::random();
    startLibrary([&](PersistedCloneRecord& record) {
        record.installationState = State::unavailable;
        record.pendingRestoration = PendingCloneRestoration{operation};
    });
    // Without an inventory reply the record stays unavailable with its restoration pending, which
    // is the state this test looks at.
    client->unscript(HelperOperation::inventory);
    showPage();
    auto* status = control("clone.restore.status.", clone);
    EXPECT_TRUE(status->isVisible());
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("clone.restore.") + id(clone))->isVisible());
    auto* bar = status->findChild<QProgressBar*>();
    EXPECT_EQ(bar->maximum(), 0);  // indeterminate
    // Progress of some other operation: had the card taken it, the maximum would have gone from 0
    // to 1000 here.
    store->clones().setCloneProgress(protocol::HelperProgressUpdate{Uuid::random(), protocol::HelperProgressStage::copying, 0.5});
    EXPECT_EQ(bar->maximum(), 0);
    // The same report under the record's own operation id. The bar counts in thousandths, so a
    // fraction of 0.5 becomes 500 of 1000.
    store->clones().setCloneProgress(protocol::HelperProgressUpdate{operation, protocol::HelperProgressStage::copying, 0.5});
    EXPECT_EQ(bar->maximum(), 1000);
    EXPECT_EQ(bar->value(), 500);
}

TEST_F(CloneLibraryPageTest, ACustomPictureReachesItsOwnCardAfterThePageHasPainted) {
    auto pictured = moreClone("Pictured");
    pictured.iconMode = CloneIconMode::custom;
    // The file name is worked out from the clone's id and used again for saving the picture below,
    // so the record and the file on disk agree.
    pictured.customIconAssetName = CloneIconAssetRepository::assetFileName(pictured.id);
    more = {pictured};
    // QImage::save does not make missing folders, so the icon folder has to exist first. Folder
    // and picture are both written before the store starts.
    std::filesystem::create_directories(icons);
    QImage picture(64, 64, QImage::Format_RGB32);
    // One flat colour makes any pixel inside the picture a fair sample, so the test can read a
    // single point, (10, 10), and compare it with green.
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(QString::fromStdString((icons / *pictured.customIconAssetName).string())));
    startLibrary();
    showPage();
    // Reads the card's content anew on each call, because the icon changes when the picture has
    // been loaded; a value kept from an earlier call would never turn green.
    auto iconOf = [&](const PersistedCloneRecord& record) {
        return page->card(record.id)->findChild<AppIconView*>()->content().applicationIcon;
    };
    // Until the picture is read, the source application's icon stands in: under load the
    // card may show that first.
    auto showsPicture = [&] {
        auto icon = iconOf(pictured);
        return icon && QColor(icon->pixel(10, 10)) == QColor(Qt::green);
    };
    EXPECT_TRUE(QTest::qWaitFor(showsPicture, 20000));
    EXPECT_FALSE(page->card(pictured.id)->findChild<AppIconView*>()->content().badge);
    // The other card may have no icon yet. An invalid QColor then stands in for the pixel, and as
    // it differs from green the check holds with or without an icon.
    EXPECT_NE(iconOf(clone).has_value() ? QColor(iconOf(clone)->pixel(10, 10)) : QColor(), QColor(Qt::green));
    // The other cards' pictures may still be on their way under load; none is left waiting.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->iconCache().loadingCount() == 0; }, 20000));
}

// Creation progress is addressed by clone id, the second argument of setCloneProgress, so the
// random operation id in the report does not matter here, unlike in a restoration.
TEST_F(CloneLibraryPageTest, ACreationShowsItsProgressOnItsCard) {
    auto fresh = moreClone("Fresh", State::creating);
    more = {fresh};
    startLibrary();
    client->unscript(HelperOperation::inventory);
    showPage();
    auto* bar = child<QProgressBar>(*page, QStringLiteral("clone.progress.") + id(fresh));
    // The bar is part of the card from the start but stays hidden until the first progress
    // arrives, even though the clone is already being created.
    EXPECT_FALSE(bar->isVisible());
    store->clones().setCloneProgress(protocol::HelperProgressUpdate{Uuid::random(), protocol::HelperProgressStage::copying, 0.25},
                                     fresh.id);
    EXPECT_TRUE(bar->isVisible());
    // The bar counts in thousandths here too: 0.25 gives 250.
    EXPECT_EQ(bar->value(), 250);
    // The other card has a bar of the same kind, which must stay hidden: progress for one clone
    // may not show on another.
    EXPECT_FALSE(child(*page, QStringLiteral("clone.progress.") + id(clone))->isVisible());
}

TEST_F(CloneLibraryPageTest, TheCardOffersAnUpgradeAndThePromptNamesBothVersions) {
    startLibrary();  // "Work" holds 1.2.9 of Sample 1.2.10
    showPage();
    auto* upgrade = control("clone.upgrade.", clone);
    ASSERT_TRUE(upgrade->isVisible());
    // The upgrade offer takes the place of the status pill, so the two are never expected together
    // on one card.
    EXPECT_FALSE(control("clone.status.", clone)->isVisible());
    click(upgrade);
    auto* prompt = page->alert();
    ASSERT_NE(prompt, nullptr);
    EXPECT_EQ(prompt->objectName(), QStringLiteral("cloneLibrary.upgradePrompt"));
    EXPECT_EQ(prompt->informativeText(),
              QStringLiteral("1.2.9 \u2192 1.2.10\n") + QString::fromStdString(text("clone.upgrade.preserve"_key)));
    // Opening the prompt must not start anything; the request is sent only after the prompt's
    // confirm button, which the failure tests below press.
    EXPECT_EQ(std::ranges::count(client->calls, std::string("upgradeCloneContent")), 0);
}

struct UpgradeFailure {
    const char* name;
    // Holds either an error code the daemon answered with or a failure of the connection itself;
    // the cases below use both kinds.
    HelperClientError error;
    TextKey text;
};

class UpgradeFailures : public CloneLibraryFixture, public ::testing::WithParamInterface<UpgradeFailure> {};

// Takes the whole road of a failed upgrade: the card's button opens the prompt, confirming it
// calls onUpgrade, and the error returned there must come back as the page's failure alert.
TEST_P(UpgradeFailures, EndInOneOfTheThreeUpgradeTexts) {
    startLibrary();
    showPage();
    client->onUpgrade = [](const auto&, Uuid) -> HelperResult<protocol::UpgradeCloneContentResponse> {
        // GetParam is a static member, so this lambda can call it without capturing the test.
        return unexpected(GetParam().error);
    };
    click(control("clone.upgrade.", clone));
    click(child(*page->alert(), QStringLiteral("cloneLibrary.upgradePrompt.confirm")));
    // The confirmation was an alert of the page too, so waiting for just any alert could end on
    // the old one; the wait therefore asks for the failure alert by name.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->alert() && page->alert()->objectName() == QStringLiteral("cloneLibrary.upgradeFailed"); }));
    EXPECT_EQ(page->alert()->informativeText().toStdString(), text(GetParam().text));
}

// Four errors share three texts. A running clone and a missing source have their own, while
// another daemon code and a broken connection both end in the text that says the upgrade failed.
INSTANTIATE_TEST_SUITE_P(
    Errors, UpgradeFailures,
    ::testing::Values(UpgradeFailure{"running", daemonFailure(HelperErrorCode::cloneRunning), "clone.upgrade.running"_key},
                      UpgradeFailure{"sourceGone", daemonFailure(HelperErrorCode::sourceUnavailable), "clone.upgrade.source_missing"_key},
                      UpgradeFailure{"otherCode", daemonFailure(HelperErrorCode::internalFailure), "clone.upgrade.failed_unchanged"_key},
                      UpgradeFailure{"connection", HelperConnectionError::connectionInterrupted, "clone.upgrade.failed_unchanged"_key}),
    [](const auto& info) { return std::string(info.param.name); });

// Both presses go through the window, as a user's double click would, and the second must find the
// restoration already begun or its button out of reach.
TEST_F(CloneLibraryPageTest, ADoubleClickedRestoreSendsOneRequest) {
    startLibrary([](PersistedCloneRecord& record) { record.installationState = State::unavailable; });
    showPage();
    // The reply repeats the request's operation id and the clone's own identity, so that it
    // describes the very restoration the page asked for.
    client->onRestore = [&](const protocol::RestoreCloneRequest&, Uuid operationID) {
        return HelperResult<protocol::RestoreCloneResponse>(protocol::RestoreCloneResponse{
            operationID, clone.id, clone.shortID, clone.bundleIdentifier, *clone.applicationPath, "1.2.10", 9});
    };
    auto* restore = control("clone.restore.", clone);
    doubleClickThroughWindow(*restore);
    // This wait would also end at once if no restoration had ever begun; the count of exactly one
    // call below rules that out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isRestoring(clone.id); }, 5000));
    // GoogleTest evaluates the streamed message only when the assertion fails, that is when there
    // is an alert, so the null pointer of the passing case is not followed.
    ASSERT_EQ(page->alert(), nullptr) << page->alert()->informativeText().toStdString();
    EXPECT_EQ(std::ranges::count(client->calls, std::string("restoreClone")), 1);
    EXPECT_EQ(published().installationState, State::ready);
}

// Each time the page comes on screen it asks the daemon again: a clone removed outside while
// the page was away does not keep its card as it was.
TEST_F(CloneLibraryPageTest, ComingOnScreenAgainFollowsTheDaemon) {
    startLibrary();
    showPage();
    ASSERT_EQ(published().installationState, State::ready);
    // The number of questions so far is remembered and not fixed, since starting the library and
    // showing the page may ask more than once. What counts is that the second showing adds exactly
    // one.
    const auto asked = std::ranges::count(client->calls, std::string("inventory"));
    EXPECT_GE(asked, 1);

    page->hide();
    // The new script answers with an empty inventory, as if the clone were gone. It must record
    // the call itself, or the count below would not rise. It is set while the page is hidden, so
    // only the next showing can meet it.
    client->script<HelperOperation::inventory>([this](auto, auto) -> HelperReply<HelperOperation::inventory> {
        client->calls.push_back("inventory");
        co_return protocol::InventoryResponse{};
    });
    page->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return published().installationState != State::ready; }, 5000));
    EXPECT_EQ(std::ranges::count(client->calls, std::string("inventory")), asked + 1);
    // The row stays in the store and its card stays on the page, but the card now offers to
    // restore the clone.
    EXPECT_TRUE(control("clone.restore.", clone)->isVisible());
}

// A failure of one operation does not take the place of another's question: the upgrade
// prompt stays open when a restoration of another clone fails meanwhile.
TEST_F(CloneLibraryPageTest, EachAlertKeepsItsOwnPlace) {
    auto lost = moreClone("Lost", State::unavailable);
    more = {lost};
    startLibrary();
    showPage();
    client->onRestore = [](const protocol::RestoreCloneRequest&, Uuid) -> HelperResult<protocol::RestoreCloneResponse> {
        return unexpected(daemonFailure(HelperErrorCode::internalFailure));
    };
    click(control("clone.upgrade.", clone));
    // A QPointer turns null when the message box is deleted, so the later checks can tell a closed
    // prompt from one still open without touching freed memory.
    QPointer<QMessageBox> prompt = page->alert(QStringLiteral("cloneLibrary.upgradePrompt"));
    ASSERT_TRUE(prompt);

    // Takes a copy of the profile, which stays valid even if the store publishes new rows while
    // the restoration runs.
    auto profile = *std::ranges::find(store->clones().clones(), lost.id, &CloneProfile::id);
    page->restoreClone(profile);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->alert(QStringLiteral("cloneLibrary.restoreFailed")) != nullptr; }));
    // Anything the failure alert might still set off gets its turn here, so a prompt that closes
    // late is noticed too.
    settle();
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_EQ(page->alert(QStringLiteral("cloneLibrary.upgradePrompt")), prompt.data());
}

// Four requests come in while the daemon's status reply is held back. The first starts a run, and
// the other three together ask for one more, so two inventories are expected, not four and not
// one.
TEST_F(CloneLibraryPageTest, RefreshRequestsWhileOneRunsAreServedByOneMoreRun) {
    startLibrary();
    showPage();
    // The scripted reply refers to this gate, so the gate has to outlive the runs; the test waits
    // for the refresh to end before it returns.
    Gate held;
    held.close();
    client->script<HelperOperation::status>([&](auto, auto) -> HelperReply<HelperOperation::status> {
        co_await held.passage();
        co_return capableHelperStatus(build);
    });
    // Forgets the calls made by starting the library and showing the page, so the count at the end
    // covers the four requests alone.
    client->calls.clear();
    page->refreshInventory();
    page->refreshInventory();
    page->refreshInventory();
    page->refreshInventory();
    EXPECT_TRUE(page->isRefreshingInventory());
    held.open();
    // The second run asks for the status as well and so comes to the same gate. The gate is opened
    // again after the event loop has had 10 ms to bring it there.
    QTest::qWait(10);
    held.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isRefreshingInventory(); }));
    // Each run asks the status, then the inventory.
    EXPECT_EQ(std::ranges::count(client->calls, std::string("inventory")), 2);
}

TEST_F(CloneLibraryPageTest, DeletingFromTheCardListsThePlanAndRemovesTheClone) {
    startLibrary();
    showPage();
    // Holds the inspection back, so that the time between the press and the sheet can be looked
    // at: the page says it is inspecting, and the delete button is off.
    deletionGate.close();
    click(control("clone.delete.", clone));
    EXPECT_TRUE(page->isInspectingCloneDeletion());
    EXPECT_FALSE(control("clone.delete.", clone)->isEnabled());
    deletionGate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->deletionSheet() != nullptr; }));
    auto* sheet = page->deletionSheet();
    EXPECT_FALSE(page->isInspectingCloneDeletion());
    // The sheet names each item's row by its kind and path, here a managed clone at "/c", and the
    // label with its size follows the same pattern.
    EXPECT_TRUE(child(*sheet, QStringLiteral("cloneDeletion.item.managedClone:/c")));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("cloneDeletion.item.size.managedClone:/c"))->text(), QStringLiteral("4 KB"));
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("cloneDeletion.summary"))->text().toStdString(),
              text("clone_deletion.summary"_key, {std::int64_t(2), "4 KB"}));

    click(child(*sheet, QStringLiteral("cloneDeletion.delete")));
    // The sheet goes away when the deletion has succeeded. The clone must then be gone from the
    // store, the saved state and the page, which falls back to its empty view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->deletionSheet() == nullptr; }));
    EXPECT_TRUE(store->clones().clones().empty());
    EXPECT_TRUE(savedState().clones.empty());
    EXPECT_TRUE(savedState().workspaces.at(0).entries.size() == 1);  // the application's entry stays
    EXPECT_TRUE(page->cards().empty());
    EXPECT_TRUE(child(*page, QStringLiteral("cloneLibrary.empty"))->isVisible());
}

TEST_F(CloneLibraryPageTest, ARunningCloneIsQuitOnceAndDeletedFromTheAlert) {
    startLibrary();
    showPage();
    bool quit = false;
    // Refuses as long as the clone counts as running. Once it has quit, the reply reports success
    // for each item of the plan the request names, since the items come from that plan and not
    // from the request.
    onExecute = [&](const protocol::ExecuteCloneDeletionRequest& request)
        -> HelperResult<protocol::ExecuteCloneDeletionResponse> {
        if (!quit) return unexpected(daemonFailure(HelperErrorCode::cloneRunning));
        protocol::ExecuteCloneDeletionResponse response;
        for (const auto& item : plans.at(request.planID).items) response.itemResults.push_back({item.id, item.kind, true, {}});
        return response;
    };
    // Quitting the clone flips the flag that onExecute reads, so the deletion can succeed only if
    // the page really asked for the quit before trying again.
    client->script<HelperOperation::terminateClone>([&](auto, auto) -> HelperReply<HelperOperation::terminateClone> {
        deletionCalls.push_back("terminate");
        quit = true;
        co_return protocol::TerminateCloneResponse{};
    });
    auto* sheet = deleteUntilAlert();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->alertBox()->objectName(), QStringLiteral("cloneDeletion.alert.clone-running"));
    EXPECT_TRUE(sheet->isVisible());

    // One press does both steps: it quits the clone and then repeats the deletion, with no second
    // confirmation.
    click(child(*sheet->alertBox(), QStringLiteral("cloneDeletion.alert.terminateAndDelete")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->deletionSheet() == nullptr; }));
    EXPECT_EQ(std::ranges::count(deletionCalls, std::string("terminate")), 1);
    EXPECT_TRUE(store->clones().clones().empty());
}

TEST_F(CloneLibraryPageTest, AFailedInspectionShowsThePagesAlertAndFreesTheDeleteButtons) {
    auto play = moreClone("Play");
    more = {play};
    startLibrary();
    showPage();
    onInspect = [](const Uuid&) -> HelperResult<protocol::InspectCloneDeletionResponse> {
        return unexpected(daemonFailure(HelperErrorCode::internalFailure));
    };
    deletionGate.close();
    click(control("clone.delete.", clone));
    // One inspection at a time for the whole page: the delete button of the other clone is off as
    // well, not just that of the clone being inspected.
    EXPECT_FALSE(control("clone.delete.", play)->isEnabled());
    click(control("clone.delete.", play));  // ignored while one inspection runs
    deletionGate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->alert() != nullptr; }));
    EXPECT_EQ(page->alert()->objectName(), QStringLiteral("cloneLibrary.deleteFailed"));
    EXPECT_EQ(page->deletionSheet(), nullptr);
    // A single entry shows two things: the press on the second card asked for no inspection, and
    // the failed one led to no deletion.
    EXPECT_EQ(deletionCalls, (std::vector<std::string>{"inspect"}));
    EXPECT_TRUE(control("clone.delete.", play)->isEnabled());
}

TEST_F(CloneLibraryPageTest, EditAndDeleteWithoutTheDaemonOpenItsPromptAndNoSheet) {
    startLibrary();
    showPage();
    // The daemon goes missing only after the page is up. Validation is run to its end so that the
    // store knows of it before the buttons are pressed.
    client->statusReply = unexpected(HelperClientError(HelperConnectionError::notInstalled));
    finished(store->helper().validateHelper());
    ASSERT_FALSE(store->helper().helperStatus().isInstalled());
    click(control("clone.edit.", clone));
    click(control("clone.delete.", clone));
    // The checks below are about things that must not appear, so the page first gets time to open
    // a sheet by mistake.
    settle();
    EXPECT_TRUE(store->helper().isShowingInstallationPrompt());
    EXPECT_EQ(page->editSheet(), nullptr);
    EXPECT_EQ(page->deletionSheet(), nullptr);
    EXPECT_TRUE(deletionCalls.empty());
}

TEST_F(CloneLibraryPageTest, PageStatesFollowWhatTheStoreCanShow) {
    availability->available = false;
    startLibrary();
    showPage();
    // Clones present: the grid, no new button, the application category kept.
    EXPECT_TRUE(child(*page, QStringLiteral("cloneLibrary.grid"))->isVisible());
    EXPECT_FALSE(child(*page, QStringLiteral("clone.new"))->isVisible());
    // The last clone goes; no website clones here: the unavailable state, no picker.
    store->clones().publishClones({});
    // The page switches its view only after the store's change has reached it; before that the
    // grid could still be visible.
    settle();
    EXPECT_TRUE(child(*page, QStringLiteral("cloneLibrary.unavailable"))->isVisible());
    EXPECT_FALSE(child(*page, QStringLiteral("cloneLibrary.category"))->isVisible());
    EXPECT_FALSE(child(*page, QStringLiteral("cloneLibrary.grid"))->isVisible());
}

// The wizard opened from the library closes when cloning becomes unavailable.
TEST_F(CloneLibraryPageTest, TheCloneWizardClosesWhenCloningBecomesUnavailable) {
    startLibrary();
    QPointer<QDialog> wizard;
    // The callback both keeps the dialog and returns it to the page. The test's QPointer does not
    // own it and turns null if the dialog is deleted.
    showPage({.openCloneWizard = [&](QWidget& parent) -> QDialog* { return wizard = openStandInDialog(parent); },
              .makeWebsiteCloneLibrary = {},
              .openWebsiteCloneCreator = {}});
    page->beginNewClone();
    ASSERT_TRUE(wizard && wizard->isVisible());

    availability->available = false;
    store->setAppLanguage(AppLanguage::simplifiedChinese);  // the store asks again
    // Makes sure the store has taken in the change; otherwise a wizard left open below would say
    // nothing about how the page reacts.
    ASSERT_FALSE(store->canCloneApps());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !wizard || !wizard->isVisible(); }, 5000));
}

// Keeps the events in the order they were sent. The test holds the same shared object as the
// store, so it can read and clear the list while the store is running.
struct RecordingAnalytics final : AnalyticsClient {
    std::vector<AnalyticsEvent> events;
    bool isEnabled() const override { return true; }
    void track(const AnalyticsEvent& event) override { events.push_back(event); }
};

// A press of the new button, and whether the wizard opens after the counted choice.
struct NewCloneCase {
    const char* name;
    bool websiteCategory;
    bool canCloneApps;
    bool daemonInstalled;
    // The event that must come first after the press, whatever the checks decide afterwards.
    AnalyticsEvent counted;
    bool opensWizard;
    bool opensWebsiteCreator = false;
};

class NewCloneTest : public CloneLibraryFixture, public ::testing::WithParamInterface<NewCloneCase> {};

// The choice to create a clone is counted on every press, before anything can refuse it.
TEST_P(NewCloneTest, EveryPressIsCountedBeforeTheChecks) {
    const auto& given = GetParam();
    auto analytics = std::make_shared<RecordingAnalytics>();
    // Wraps the fixture's hook instead of replacing it: the old one is copied into `base` and
    // called first, so its own services are kept. This must happen before startLibrary, which
    // builds the store from these services.
    moreServices = [base = moreServices, analytics, websites = given.websiteCategory](StoreServices& services) {
        base(services);
        services.analyticsClient = analytics;
        services.websiteClonesSupported = websites;
    };
    availability->available = given.canCloneApps;
    startLibrary();
    int wizards = 0;
    int websiteCreators = 0;
    // Only counts the call. Returning nullptr tells the page that no dialog was opened.
    showPage({.openCloneWizard = [&](QWidget&) -> QDialog* {
                  ++wizards;
                  return nullptr;
              },
              .makeWebsiteCloneLibrary = {},
              .openWebsiteCloneCreator = [&](QWidget&) { ++websiteCreators; }});
    if (given.websiteCategory) store->setSelectedCloneLibraryCategory(CloneLibraryCategory::website);
    if (!given.daemonInstalled) {
        client->statusReply = unexpected(HelperClientError(HelperConnectionError::notInstalled));
        finished(store->helper().validateHelper());
    }
    settle();
    analytics->events.clear();  // the start-up validation's outcome
    auto* button = page->findChild<QWidget*>(given.websiteCategory ? QStringLiteral("websiteClone.new") : QStringLiteral("clone.new"));
    // A button the page hides calls nothing; the press may still come before the page hides it.
    if (button && button->isVisible())
        click(button);
    else
        page->beginNewClone();
    // First, and once; the daemon's installation prompt counts its own showing after it.
    ASSERT_FALSE(analytics->events.empty());
    EXPECT_EQ(analytics->events.front(), given.counted);
    // Other kinds of events may follow, such as the installation prompt's, so the choice itself is
    // counted apart and must appear once.
    EXPECT_EQ(std::ranges::count_if(analytics->events,
                                    [](const auto& event) { return std::holds_alternative<AnalyticsCloneEntrySelected>(event); }),
              1);
    EXPECT_EQ(wizards, given.opensWizard ? 1 : 0);
    EXPECT_EQ(websiteCreators, given.opensWebsiteCreator ? 1 : 0);
    // Of the four cases only "daemonMissing" meets all three conditions: an application clone,
    // cloning possible, and no daemon. A choice refused earlier, or one for a website clone, must
    // not bring up the prompt.
    EXPECT_EQ(store->helper().isShowingInstallationPrompt(), !given.websiteCategory && given.canCloneApps && !given.daemonInstalled);
}

// Shared by the three application cases: the event is the same whether the wizard opens or the
// press is refused.
const AnalyticsEvent applicationChosen = AnalyticsCloneEntrySelected{AnalyticsCloneType::application, AnalyticsSource::cloneLibrary};

INSTANTIATE_TEST_SUITE_P(
    Presses, NewCloneTest,
    ::testing::Values(NewCloneCase{"opensTheWizard", false, true, true, applicationChosen, true},
                      NewCloneCase{"cannotCloneApps", false, false, true, applicationChosen, false},
                      NewCloneCase{"daemonMissing", false, true, false, applicationChosen, false},
                      NewCloneCase{"websiteCategory", true, true, true,
                                   AnalyticsCloneEntrySelected{AnalyticsCloneType::website, AnalyticsSource::websiteCloneLibrary},
                                   false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Follows the focus chain from the launch button as the Tab key would, and gathers the names of
// the controls it stops at. Each stop must also have an accessible name, including controls that
// lie outside the card.
TEST_F(CloneLibraryPageTest, EveryControlOfACardIsReachedByTabAndNamed) {
    startLibrary();
    showPage();
    std::set<QString> reached;
    QWidget* start = control("clone.launch.", clone);
    start->setFocus();
    QWidget* focus = start;
    // The limit ends the walk even if the chain never comes back to the launch button; normally
    // the check at the bottom stops it after one full round.
    for (int i = 0; i < 40; ++i) {
        reached.insert(focus->objectName());
        auto* accessible = QAccessible::queryAccessibleInterface(focus);
        EXPECT_TRUE(accessible && !accessible->text(QAccessible::Name).isEmpty())
            << focus->objectName().toStdString() << " has no accessible name";
        // The chain holds every widget of the window, so those that Tab would pass over, being
        // hidden, disabled or without Tab focus, are skipped by the inner loop.
        focus = focus->nextInFocusChain();
        while (!(focus->focusPolicy() & Qt::TabFocus) || !focus->isVisible() || !focus->isEnabled()) focus = focus->nextInFocusChain();
        if (focus == start) break;
    }
    // The upgrade button is among them because the fixture's clone is one version behind its
    // source, which makes that button visible.
    for (const char* prefix : {"clone.launch.", "clone.edit.", "clone.delete.", "clone.upgrade."})
        EXPECT_TRUE(reached.contains(QLatin1String(prefix) + id(clone))) << prefix;
}

}  // namespace
}  // namespace velmar::app::testing
