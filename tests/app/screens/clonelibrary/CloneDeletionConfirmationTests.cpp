// The deletion confirmation alone: its rows and sizes, a total that cannot overflow, the
// guarded destructive buttons, the busy state and its alerts.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <limits>

#include "app/screens/clonelibrary/CloneDeletionConfirmation.h"
#include "tests/app/model/ModelTestSupport.h"
#include "tests/app/screens/clonelibrary/CloneLibraryTestSupport.h"

namespace velmar::app::testing {
namespace {

using protocol::CloneDeletionItemKind;
using protocol::CloneDeletionItemSizeState;
// The largest count the size text shows, 9,223,372,036,854,775,807 bytes, or 9.22 EB in decimal
// units.
constexpr auto largestSigned = std::uint64_t(std::numeric_limits<std::int64_t>::max());

ScreenText english() { return {std::make_shared<Localization>(shippedLocalization()), AppLanguage::english}; }
ScreenText chinese() { return {std::make_shared<Localization>(shippedLocalization()), AppLanguage::simplifiedChinese}; }

// Builds a row for one of the helper's kinds. The size and its state are separate: a row may have
// no bytes while its state is available, or bytes while its state says otherwise.
CloneDeletionPresentationItem item(std::string id, CloneDeletionItemKind kind, std::optional<std::uint64_t> bytes,
                                   CloneDeletionItemSizeState state = CloneDeletionItemSizeState::available) {
    return {std::move(id), CloneDeletionPresentationItemKind::helper(kind), "/somewhere", bytes, state};
}

// Fills in what the tests look for: the name "Work" appears in the alerts and the short identifier
// in the clone's row. The other identifiers are random.
CloneDeletionInspection inspectionOf(std::vector<CloneDeletionPresentationItem> items) {
    CloneDeletionInspection inspection;
    inspection.cloneID = Uuid::random();
    inspection.cloneName = "Work";
    inspection.helperInspection.planID = Uuid::random();
    inspection.helperInspection.clone.shortID = "0011223344556677";
    inspection.items = std::move(items);
    return inspection;
}

QString summary(const CloneDeletionInspection& inspection) {
    return CloneDeletionConfirmation::summaryText(inspection, english());
}

// The summary as the English table words it.
QString summaryOf(std::int64_t count, const char* size) { return english()("clone_deletion.summary"_key, {count, size}); }
QString unknownSize() { return english()("application_uninstall.size.unavailable"_key); }

TEST(ByteCountText, WritesDecimalUnitsAndCapsAtTheLargestSignedCount) {
    // 1499 bytes round down to 1 KB, while 999,999 would round to 1000 KB and so moves up to 1 MB.
    // Megabytes show up to one decimal and gigabytes two. The largest unsigned count, about 18.4
    // EB, reads as the signed limit.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 KB"}, {1499, "1 KB"}, {999'999, "1 MB"},
        {1'500'000, "1.5 MB"}, {1'234'567'890, "1.23 GB"}, {largestSigned, "9.22 EB"},
        {std::numeric_limits<std::uint64_t>::max(), "9.22 EB"}};
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(byteCountText(bytes, english()), QLatin1String(expected)) << bytes;
    EXPECT_EQ(byteCountText(12, chinese()), QStringLiteral("12 字节"));
}

TEST(DeletionSummary, CountsEveryRowAndATotalPastTheLargestCountStaysAtItsCap) {
    EXPECT_EQ(summary(inspectionOf({})), summaryOf(0, "0 bytes"));
    // Sizes the daemon could not settle still count; rows without a size add nothing.
    EXPECT_EQ(summary(inspectionOf({item("a", CloneDeletionItemKind::cache, 2000, CloneDeletionItemSizeState::diskAccessRequired),
                                    item("b", CloneDeletionItemKind::log, std::nullopt)})),
              summaryOf(2, "2 KB"));
    // Plain unsigned addition would wrap to 4999 bytes and read as 5 KB. The total stops at the
    // largest unsigned value instead, and its text then stops at the lower signed cap.
    auto huge = inspectionOf({item("a", CloneDeletionItemKind::managedClone, std::numeric_limits<std::uint64_t>::max()),
                              item("b", CloneDeletionItemKind::container, 5000)});
    EXPECT_EQ(huge.totalByteCount(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(summary(huge), summaryOf(2, "9.22 EB"));
    // One row reads as one.
    EXPECT_EQ(summary(inspectionOf({item("a", CloneDeletionItemKind::cache, 1000)})), QStringLiteral("1 item · 1 KB"));
}

// Opens the sheet with callbacks that count their calls. Deleting and terminating then wait at the
// gate, so a test can close it to hold a task halfway and look at the sheet meanwhile.
class ConfirmationSheet : public ::testing::Test {
protected:
    int cancels = 0;
    int deletes = 0;
    int terminations = 0;
    Gate gate;
    // Declared last so that it is destroyed first, while the gate and the counters its callbacks
    // use are still there.
    std::unique_ptr<CloneDeletionConfirmation> sheet;

    void open(CloneDeletionInspection inspection, bool deleting = false) {
        // A coroutine lambda keeps its captures in the lambda object and not in the coroutine's
        // frame, so the callbacks must stay alive while one of them waits at the gate.
        CloneDeletionConfirmation::Callbacks callbacks{
            [this] { ++cancels; },
            [this]() -> QCoro::Task<> {
                // Counted before the wait, so a call shows up even while the gate is closed.
                ++deletes;
                co_await gate.passage();
            },
            [this]() -> QCoro::Task<> {
                ++terminations;
                co_await gate.passage();
            }};
        sheet = std::make_unique<CloneDeletionConfirmation>(std::move(inspection), english(), deleting, std::move(callbacks));
        sheet->show();
    }
    QPushButton* button(const char* name) { return child<QPushButton>(*sheet, QLatin1String(name)); }
};

TEST_F(ConfirmationSheet, RowsShowTheirSizeOrUnknownAndOnlyTheCloneItsIdentifier) {
    // The row prefs has 12 bytes but an unavailable state, and cache is available but has no
    // bytes; either one is enough for the unknown size.
    auto inspection = inspectionOf({item("clone", CloneDeletionItemKind::managedClone, 4096),
                                    item("prefs", CloneDeletionItemKind::preference, 12, CloneDeletionItemSizeState::unavailable),
                                    item("cache", CloneDeletionItemKind::cache, std::nullopt)});
    // Added by hand because item() makes helper kinds only. Its identifier holds a colon and a
    // dot, and the size label must still be found under it.
    inspection.items.push_back({"custom-icon:x.png", CloneDeletionPresentationItemKind::customIcon(), "/x.png", 7,
                                CloneDeletionItemSizeState::available});
    open(inspection);
    auto size = [&](const char* id) { return child<QLabel>(*sheet, QStringLiteral("cloneDeletion.item.size.") + QLatin1String(id))->text(); };
    EXPECT_EQ(size("clone"), QStringLiteral("4 KB"));
    EXPECT_EQ(size("prefs"), unknownSize());
    EXPECT_EQ(size("cache"), unknownSize());
    EXPECT_EQ(size("custom-icon:x.png"), QStringLiteral("7 bytes"));
    auto identifiers = sheet->findChildren<QLabel*>(QStringLiteral("cloneDeletion.cloneID"));
    // One label among four rows means that the other three show no identifier; its parent below
    // ties it to the clone's row.
    ASSERT_EQ(identifiers.size(), 1);
    EXPECT_EQ(identifiers.front()->text(), english()("clone_deletion.clone_id_value"_key, {"0011223344556677"}));
    EXPECT_EQ(identifiers.front()->parentWidget()->objectName(), QStringLiteral("cloneDeletion.item.clone"));
    // 4096 and 7 bytes round to 4 KB, with or without the 12 bytes of prefs.
    EXPECT_EQ(child<QLabel>(*sheet, QStringLiteral("cloneDeletion.summary"))->text(), summaryOf(4, "4 KB"));
}

TEST_F(ConfirmationSheet, TwoQuickPressesDeleteOnceAndTheButtonsComeBackAfterwards) {
    open(inspectionOf({item("clone", CloneDeletionItemKind::managedClone, 1)}));
    // Closed before the first press so that this deletion is still under way when the next
    // attempts come.
    gate.close();
    click(button("cloneDeletion.delete"));
    click(button("cloneDeletion.delete"));
    // Goes round the disabled button: submit itself must refuse a second task, or this one would
    // raise the count to 2.
    sheet->submit([this]() -> QCoro::Task<> { ++deletes; co_return; });
    EXPECT_EQ(deletes, 1);
    EXPECT_FALSE(button("cloneDeletion.delete")->isEnabled());
    EXPECT_FALSE(button("cloneDeletion.cancel")->isEnabled());
    sheet->reject();  // Escape does nothing while it deletes
    EXPECT_EQ(cancels, 0);
    gate.open();
    // The waiting task ends and the buttons come back through the event loop, so it has to run
    // before they are checked.
    QTest::qWait(10);
    EXPECT_TRUE(button("cloneDeletion.delete")->isEnabled());
    EXPECT_TRUE(button("cloneDeletion.cancel")->isEnabled());
}

TEST_F(ConfirmationSheet, OpenedWhileTheStoreDeletesItIsBusyAndTheAlertsButtonDoesNothing) {
    // Busy from the start although no callback of this sheet has run: the deletion belongs to the
    // store.
    open(inspectionOf({}), true);
    EXPECT_FALSE(button("cloneDeletion.delete")->isEnabled());
    EXPECT_FALSE(button("cloneDeletion.cancel")->isEnabled());
    sheet->setAlert(CloneDeletionConfirmationAlert::cloneRunning());
    ASSERT_NE(sheet->alertBox(), nullptr);
    // The alert may appear while the sheet is busy, but its destructive button must not start a
    // second task on top of the store's.
    click(child(*sheet->alertBox(), QStringLiteral("cloneDeletion.alert.terminateAndDelete")));
    EXPECT_EQ(terminations, 0);
    // No task of the sheet's own will end here, so this call is what brings the buttons back.
    sheet->setDeleting(false);
    EXPECT_TRUE(button("cloneDeletion.delete")->isEnabled());
}

TEST_F(ConfirmationSheet, TheRunningAlertsCancelCallsNothingAndAFailureKeepsItsIdentity) {
    open(inspectionOf({}));
    sheet->setAlert(CloneDeletionConfirmationAlert::cloneRunning());
    EXPECT_EQ(sheet->alertBox()->informativeText(), english()("clone_library.delete.running.message"_key, {"Work"}));
    // Only a job detached from the ended program runs: the same alert says so.
    auto* running = sheet->alertBox();
    sheet->setAlert(CloneDeletionConfirmationAlert::cloneRunning(true));
    // The same box is kept and its text replaced, so an alert on screen changes its wording
    // without closing and opening again.
    EXPECT_EQ(sheet->alertBox(), running);
    EXPECT_EQ(running->informativeText(),
              english()("clone_library.delete.running.detached_job_message"_key, {"Work"}));
    click(child(*sheet->alertBox(), QStringLiteral("cloneDeletion.alert.cancel")));
    EXPECT_EQ(sheet->alertBox(), nullptr);
    // The counters never go down, so a sum of zero means that none of the three callbacks ran.
    EXPECT_EQ(cancels + deletes + terminations, 0);

    sheet->setAlert(CloneDeletionConfirmationAlert::deletionFailed("first"));
    auto* box = sheet->alertBox();
    EXPECT_EQ(box->objectName(), QStringLiteral("cloneDeletion.alert.deletion-failed"));
    // A new message for the same kind of alert updates the open box, because the identity compared
    // at the end leaves the message out.
    sheet->setAlert(CloneDeletionConfirmationAlert::deletionFailed("second"));
    EXPECT_EQ(sheet->alertBox(), box);
    EXPECT_EQ(box->informativeText(), QStringLiteral("second"));
    EXPECT_EQ(CloneDeletionConfirmationAlert::deletionFailed("a").id(), CloneDeletionConfirmationAlert::deletionFailed("b").id());
}

}  // namespace
}  // namespace velmar::app::testing
