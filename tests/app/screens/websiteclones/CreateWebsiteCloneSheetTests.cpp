// The create website clone sheet: the page lookup while typing (only the newest address
// counts, and its busy state goes with it), presets, the workspace choice, creation with its
// analytics and failure texts, and copying.
#include <gtest/gtest.h>

#include <QDesktopServices>

#include "app/kit/AppIconView.h"
#include "app/screens/websiteclones/CreateWebsiteCloneSheet.h"
#include "app/screens/websiteclones/WebsiteCloneEditableIcon.h"
#include "app/screens/websiteclones/WebsiteCloneIconEditorSheet.h"
#include "app/screens/websiteclones/WebsiteClonePresetPicker.h"
#include "app/screens/websiteclones/WebsiteMetadataLookup.h"
#include "tests/app/kit/UrlRecorder.h"
#include "tests/app/screens/websiteclones/WebsiteScreensTestSupport.h"

namespace velmar::app::testing {
namespace {

// Drives a create sheet as a user would, by keys and clicks, and checks the outcome in the sheet's
// draft and widgets, in the store's clones and in the saved state. A fixture test sets its
// starting state or its own metadata source first, then calls open(), which builds the sheet on
// the running store; creation runs asynchronously, so tests wait for isCreating() to fall before
// they look. Lookups are asynchronous too, and tests that need an exact order hold the answers
// back and release them by host. The last two tests need no sheet: they check the rule for
// applying an icon draft and the making of a seed from a workspace entry.
class CreateSheet : public ::testing::Test, public WebsiteScreensFixture {
public:
    // Held by pointer so that one test can close a sheet and open another on the same store. As a
    // member of the derived class it is destroyed before the fixture base, and so before the store
    // it was built on.
    std::unique_ptr<CreateWebsiteCloneSheet> sheet;

    // Starts a store only when there is none, so a test that called start() with its own state
    // keeps that state. The assignment builds the new sheet before it destroys the old one; tests
    // that open a second sheet therefore reset `sheet` first.
    void open(std::optional<WebsiteCloneCreationSeed> seed = std::nullopt, std::optional<Uuid> fallback = std::nullopt) {
        if (!store) start();
        sheet = std::make_unique<CreateWebsiteCloneSheet>(*store, std::move(seed), fallback, AnalyticsSource::cloneLibrary);
        show(*sheet);
    }
    QLineEdit* url() { return in<QLineEdit>(sheet.get(), QStringLiteral("websiteClone.url")); }
    QLineEdit* name() { return in<QLineEdit>(sheet.get(), QStringLiteral("websiteClone.name")); }
    QPushButton* createButton() { return in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.create")); }
    QLabel* error() { return in<QLabel>(sheet.get(), QStringLiteral("websiteClone.error")); }
    // Picks a workspace by keyboard. Home goes to the first row, so the walk down does not depend
    // on what was chosen before, and the index bound ends the loop at the last row when the name
    // is missing. The assertion then reports it, but it leaves only this helper: the calling test
    // goes on.
    void chooseWorkspace(const QString& name) {
        auto* box = in<QComboBox>(sheet.get(), QStringLiteral("websiteClone.workspace"));
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Home);
        while (box->currentText() != name && box->currentIndex() < box->count() - 1) QTest::keyClick(box, Qt::Key_Down);
        ASSERT_EQ(box->currentText(), name);
    }
    // Returns once creation has ended, whether it succeeded or failed, so the caller must check
    // which. The wait relies on the click having set isCreating() before it returns; otherwise the
    // first check would pass at once.
    void createAndWait() {
        QTest::mouseClick(createButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isCreating(); }, 10000));
    }
};

TEST_F(CreateSheet, ABareNameIsMadeHttpsAndFillsTheSiteNameAndTheFetchedIcon) {
    open();
    QTest::keyClicks(url(), QStringLiteral("example.test"));
    // Checked before any wait for the lookup: creating does not depend on a fetched icon.
    EXPECT_TRUE(createButton()->isEnabled());
    // The icon is what the fetch brings, so once it is in the draft the rewritten address and the
    // site name can be checked without further waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->draft().iconData.has_value(); }, 10000));
    EXPECT_EQ(url()->text(), QStringLiteral("https://example.test"));
    EXPECT_EQ(name()->text().toStdString(), sheet->draft().name);
    EXPECT_FALSE(name()->text().isEmpty());
    EXPECT_EQ(sheet->draft().iconData, png(Qt::blue));
    auto* preview = in<WebsiteCloneEditableIcon>(sheet.get(), QStringLiteral("websiteIconPreview"));
    // The draft keeps the fetched bytes, compared above as they are, while the view holds a
    // decoded picture, compared by one pixel. The assertion guards the access to that picture on
    // the next line.
    ASSERT_TRUE(preview->iconView()->content().applicationIcon);
    EXPECT_EQ(preview->iconView()->content().applicationIcon->pixelColor(4, 4), QColor(Qt::blue));
    EXPECT_FALSE(sheet->lookup().isBusy());
    // The rewrite to the normalized address asked once, not twice.
    EXPECT_EQ(std::ranges::count(site.requests(), QByteArray("/apple-touch-icon.png"), &LocalSite::Request::path), 1);

    createAndWait();
    ASSERT_EQ(store->websiteClones().websiteClones().size(), 1u);
    const auto& clone = store->websiteClones().websiteClones().front();
    EXPECT_EQ(clone.startURLString, "https://example.test");
    // The fetched picture is saved as the source of the icon customization, from which the other
    // icon modes can start.
    EXPECT_EQ(savedState().websiteClones.front().iconCustomization->sourceIconData, png(Qt::blue));
}

TEST_F(CreateSheet, AHostWithAPortIsKeptAsAnAddress) {
    open();
    QTest::keyClicks(url(), QStringLiteral("localhost:3000"));
    createAndWait();
    EXPECT_FALSE(sheet->errorMessage());
    ASSERT_EQ(store->websiteClones().websiteClones().size(), 1u);
    EXPECT_EQ(store->websiteClones().websiteClones().front().startURLString, "https://localhost:3000");
    EXPECT_EQ(store->websiteClones().websiteClones().front().name, "localhost");
}

// The gated source answers a host only after the test puts a picture under it in `released`, so
// answers can arrive in a chosen order. Each address gets its own colour: red in the final draft
// would mean that an outdated answer was taken, green that the newest one was.
TEST_F(CreateSheet, OnlyTheNewestLookupFillsAndAReplacedOneLeavesNoBusyState) {
    auto gated = std::make_shared<GatedMetadata>();
    metadata = gated;
    open();
    QTest::keyClicks(url(), QStringLiteral("first.example.com"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->lookup().isBusy(); }, 5000));
    EXPECT_TRUE(in<QLabel>(sheet.get(), QStringLiteral("websiteClone.fetching"))->isVisible());
    // A new address replaces the running fetch: its busy state goes at once.
    type(url(), QStringLiteral("second.example.com"));
    // No wait comes before this check: the busy state must fall with the edit itself, not when the
    // second lookup starts or the first one answers.
    EXPECT_FALSE(sheet->lookup().isBusy());
    // The replaced lookup is answered late on purpose. The short wait gives that answer the event
    // loop turns it would need to arrive; without it the missing icon would prove nothing.
    gated->released[QStringLiteral("first.example.com")] = png(Qt::red);
    QTest::qWait(60);
    EXPECT_FALSE(sheet->draft().iconData);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->lookup().isBusy(); }, 5000));
    gated->released[QStringLiteral("second.example.com")] = png(Qt::green);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->lookup().isBusy(); }, 5000));
    EXPECT_EQ(sheet->draft().iconData, png(Qt::green));
    // One lookup for each of the two addresses: the partial addresses between keystrokes asked for
    // nothing.
    EXPECT_EQ(gated->asked.size(), 2u);

    // Closing the sheet ends a running fetch's busy state too; its result is dropped.
    type(url(), QStringLiteral("third.example.com"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->lookup().isBusy(); }, 5000));
    sheet->reject();
    EXPECT_FALSE(sheet->lookup().isBusy());
    gated->released[QStringLiteral("third.example.com")] = png(Qt::red);
    QTest::qWait(60);
    // The address is in its normalized form, so the lookup had got that far before the sheet
    // closed. The draft has no icon: the late red one was dropped, and the green one went when the
    // address it belonged to was replaced.
    EXPECT_EQ(sheet->draft().urlString, "https://third.example.com");
    EXPECT_FALSE(sheet->draft().iconData);
}

// Typing 15 characters 20 ms apart takes about 300 ms and passes through many partial addresses,
// such as "abc.example.co". They start no lookup as long as the pause the sheet waits for is
// longer than the gap between keys. The 400 ms after the first request leave time for a surplus
// second one to show up.
TEST_F(CreateSheet, TypingQuicklyLooksUpOnlyTheLastAddress) {
    auto gated = std::make_shared<GatedMetadata>();
    metadata = gated;
    open();
    QTest::keyClicks(url(), QStringLiteral("abc.example.com"), Qt::NoModifier, 20);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !gated->asked.empty(); }, 5000));
    QTest::qWait(400);
    ASSERT_EQ(gated->asked.size(), 1u);
    EXPECT_EQ(gated->asked.front().toString(), QStringLiteral("https://abc.example.com"));
}

TEST_F(CreateSheet, APresetFillsAddressAndNameAndATypedNameStays) {
    open();
    auto* picker = in<WebsiteClonePresetPicker>(sheet.get(), QStringLiteral("websiteClone.presets"));
    ASSERT_EQ(picker->presets().size(), 12u);
    // Taken by value because it is used again after sheet.reset(), when the picker is gone.
    const auto preset = picker->presets()[1];
    QTest::mouseClick(in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.preset.") + qText(preset.id)), Qt::LeftButton);
    EXPECT_EQ(url()->text().toStdString(), preset.urlString);
    EXPECT_EQ(name()->text().toStdString(), preset.name);
    chooseWorkspace(QStringLiteral("Work"));
    createAndWait();
    auto saved = savedState();
    ASSERT_EQ(saved.websiteClones.size(), 1u);
    EXPECT_EQ(saved.websiteClones.front().name, preset.name);
    EXPECT_EQ(saved.websiteClones.front().startURLString, preset.urlString);
    ASSERT_EQ(saved.workspaces[1].entries.size(), 1u);  // in the chosen workspace only
    EXPECT_TRUE(saved.workspaces[0].entries.empty());

    // A name of the user's own survives a preset.
    sheet.reset();
    // The store still runs, so this sheet opens beside the clone created above; only the sheet's
    // own fields start afresh.
    open();
    QTest::keyClicks(name(), QStringLiteral("Mine"));
    QTest::mouseClick(in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.preset.") + qText(preset.id)), Qt::LeftButton);
    EXPECT_EQ(name()->text(), QStringLiteral("Mine"));
}

// The button asks only for something other than white space, not for a usable address: a lone "x"
// enables it. Whether the address can be used is decided on creation, which then shows an error.
TEST_F(CreateSheet, TheCreateButtonNeedsAVisibleCharacter) {
    open();
    EXPECT_FALSE(createButton()->isEnabled());
    QTest::keyClicks(url(), QStringLiteral("   "));
    EXPECT_FALSE(createButton()->isEnabled());
    QTest::keyClicks(url(), QStringLiteral("x "));
    EXPECT_TRUE(createButton()->isEnabled());
}

// One way for creation to fail. `arrange` may be empty, for cases where the typed text alone
// causes the failure; otherwise it runs on the fixture after the sheet is open. `key` names the
// text the sheet must show and `feedbackCode` the code that goes with it.
struct FailureCase {
    std::string typed;
    std::function<void(WebsiteScreensFixture&)> arrange;
    TextKey key;
    std::string feedbackCode;
};


// The first two cases fail on the address; the last two type the same valid address and fail
// later, on writing the state and on opening the clone's data store. Each runs on a new store, so
// no case sees what another left behind.
TEST_F(CreateSheet, FailuresShowTheirTextAndFeedbackCodeAndKeepTheInput) {
    const FailureCase cases[] = {
        {"ftp://files.example.com", {}, "website_clone.error.scheme"_key, "website_clone_unsupported_scheme"},
        {"not an address", {}, "website_clone.error.invalid_url"_key, "website_clone_invalid_url"},
        {"example.com", [](WebsiteScreensFixture& f) { f.failWrites(true); }, "website_clone.error.persistence"_key,
         "website_clone_persistence_failed"},
        {"example.com", [](WebsiteScreensFixture& f) { f.dataStores->openingFailure = WebsiteCloneError::deletionFailed; },
         "website_clone.error.create"_key, "website_clone_creation_failed"},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.typed);
        // Dropping the store makes open() start a new one. The failures set up by the previous
        // case are lifted before that, so the new store starts under working conditions.
        store.reset();
        failWrites(false);
        dataStores->openingFailure.reset();
        open();
        // Runs after open(), so that the creation meets the failure and not the start of the
        // store.
        if (failure.arrange) failure.arrange(*this);
        // Cleared after opening, so that the count of two below covers the creation alone: its
        // start and its failure.
        analytics->events.clear();
        QTest::keyClicks(url(), QString::fromStdString(failure.typed));
        createAndWait();
        EXPECT_TRUE(sheet->isVisible());
        ASSERT_TRUE(sheet->errorMessage());
        EXPECT_EQ(sheet->errorMessage()->toStdString(), english(failure.key));
        EXPECT_EQ(sheet->feedbackErrorCode(), failure.feedbackCode);
        EXPECT_TRUE(error()->isVisible());
        EXPECT_TRUE(in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.feedback"))->isVisible());
        EXPECT_EQ(url()->text(), QString::fromStdString(failure.typed));
        ASSERT_EQ(analytics->events.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<AnalyticsCloneCreationStarted>(analytics->events[0]));
        EXPECT_TRUE(std::holds_alternative<AnalyticsCloneCreationFailed>(analytics->events[1]));
        // The next edit clears the line.
        QTest::keyClicks(name(), QStringLiteral("x"));
        EXPECT_FALSE(error()->isVisible());
        // Must come before the next round's store.reset(), because the sheet was built on that
        // store.
        sheet.reset();
    }
    // Errors that the cases above do not reach through the sheet. A bad icon shares the general
    // creation code, and with true as the second argument the text is the one for copies.
    EXPECT_EQ(CreateWebsiteCloneSheet::failureText(WebsiteCloneError::invalidIcon, false).feedbackCode,
              "website_clone_creation_failed");
    EXPECT_EQ(CreateWebsiteCloneSheet::failureText(WebsiteCloneError::profileRunning, true).key,
              "website_clone.copy.error"_key);
}

// After a failure the feedback link shows, but Return in a field submits nothing and opens no
// page: the link is never the sheet's default button.
TEST_F(CreateSheet, ReturnAfterAFailureOpensNoFeedbackPage) {
    UrlRecorder browser;
    // QDesktopServices::openUrl() now calls open() on `browser` for these schemes, so a page
    // opened by mistake is recorded instead of reaching the desktop.
    for (const char* scheme : {"http", "https"}) QDesktopServices::setUrlHandler(scheme, &browser, "open");
    open();
    QTest::keyClicks(url(), QStringLiteral("ftp://files.example.com"));
    createAndWait();
    auto* feedback = in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.feedback"));
    ASSERT_TRUE(feedback->isVisible());
    // Qt makes push buttons in a dialog auto-default unless told otherwise, and such a button can
    // become the default one that Return presses.
    EXPECT_FALSE(feedback->autoDefault());

    // Return and the keypad's Enter are different keys in Qt, and a dialog reacts to both, so each
    // field gets both.
    for (QLineEdit* field : {url(), name()}) {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter);
    }
    QTest::qWait(20);
    for (const char* scheme : {"http", "https"}) QDesktopServices::unsetUrlHandler(scheme);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(browser.urls.empty()) << browser.urls.front().toString().toStdString();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(store->websiteClones().websiteClones().size(), 0u);
}

// The chosen workspace deleted while the sheet is open: the picker and the creation agree on
// none, and the clone is made without a workspace.
TEST_F(CreateSheet, AWorkspaceDeletedMeanwhileLeavesNoneChosen) {
    open(std::nullopt, work);
    auto* box = in<QComboBox>(sheet.get(), QStringLiteral("websiteClone.workspace"));
    EXPECT_EQ(box->currentText(), QStringLiteral("Work"));
    ASSERT_TRUE(store->workspaces().removeWorkspace(work));
    // Row 0 stands for no workspace. The box must move there by itself when the store drops the
    // chosen one, with the sheet still open.
    EXPECT_EQ(box->currentIndex(), 0);

    QTest::keyClicks(url(), QStringLiteral("mail.example.com"));
    createAndWait();
    EXPECT_EQ(sheet->errorMessage(), std::nullopt);
    ASSERT_EQ(store->websiteClones().websiteClones().size(), 1u);
    // The clone must not end up in a remaining workspace in place of the deleted one.
    for (const auto& workspace : store->workspaces().workspaces())
        EXPECT_TRUE(workspace.entries.empty()) << workspace.name;
}

TEST_F(CreateSheet, ACreationClosesTheSheetOnceAndNoFurtherPressCreatesAgain) {
    open(std::nullopt, home);
    QTest::keyClicks(url(), QStringLiteral("mail.example.com"));
    analytics->events.clear();
    int closed = 0;
    QObject::connect(sheet.get(), &QDialog::finished, [&] { ++closed; });
    QTest::mouseClick(createButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isCreating(); }, 10000));
    // Called directly, past the button, on a sheet that has finished but is still alive because
    // the test owns it. This second call must neither add a clone, nor close the sheet again, nor
    // record more than the two events of the first creation.
    sheet->create();
    QTest::qWait(10);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(store->websiteClones().websiteClones().size(), 1u);
    ASSERT_EQ(store->workspaces().workspace(home)->entries.size(), 1u);  // the fallback workspace
    ASSERT_EQ(analytics->events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<AnalyticsCloneCreationSucceeded>(analytics->events[1]));
}

TEST_F(CreateSheet, ACopyStartsFromTheCloneAndOffersNoPresets) {
    PersistedStateV5 state = twoWorkspaces();
    auto mail = websiteCloneRecord("Mail", "https://mail.example.com/", png(Qt::red));
    mail.devicePreset = WebsiteCloneDevicePreset::phoneLarge;
    // The customization has no source picture although the record itself has a red icon. That
    // difference lets the test see which of the two the seed takes.
    mail.iconCustomization = WebsiteCloneIconCustomization{std::nullopt, CloneIconMode::badge, CloneBadge::standard(), {}};
    state.websiteClones = {mail};
    start(state);
    // A copy of the record, so its id can still be compared after the creation has added to the
    // store's list.
    auto profile = store->websiteClones().websiteClones().front();
    auto seed = WebsiteCloneCreationSeed::copying(profile);
    EXPECT_FALSE(seed.draft.iconData);  // the customization's absent source, not the clone's icon
    open(seed, home);
    EXPECT_FALSE(sheet->findChild<WebsiteClonePresetPicker*>());
    EXPECT_EQ(sheet->iconDraft().mode, CloneIconMode::badge);
    EXPECT_EQ(name()->text(), QStringLiteral("Mail"));
    // A copy's button has its own object name, so createButton() and createAndWait() do not find
    // it and the press and the wait are written out here.
    auto* create = in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.copy.create"));
    EXPECT_EQ(create->text().toStdString(), english("website_clone.copy.create"_key));
    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->isCreating(); }, 10000));
    ASSERT_EQ(store->websiteClones().websiteClones().size(), 2u);
    const auto& copy = store->websiteClones().websiteClones().back();
    EXPECT_NE(copy.id, profile.id);
    EXPECT_EQ(copy.devicePreset, WebsiteCloneDevicePreset::phoneLarge);
    EXPECT_EQ(copy.iconCustomization->mode, CloneIconMode::badge);
}

TEST_F(CreateSheet, TheIconEditorAppliesOnlyOnApplyAndThePreviewFollowsTheMode) {
    open();
    auto* preview = in<WebsiteCloneEditableIcon>(sheet.get(), QStringLiteral("websiteIconPreview"));
    EXPECT_FALSE(preview->iconView()->content().applicationIcon);  // the network tile
    QTest::mouseClick(preview, Qt::LeftButton);
    ASSERT_TRUE(sheet->iconEditor());
    auto* editor = sheet->iconEditor();
    editor->editor()->setMode(CloneIconMode::badge);
    // canApply() refuses badge mode without a badge, so the enabled button shows that setMode()
    // supplied one. It also makes the cancel below meaningful: the change could have been applied,
    // yet the sheet's draft keeps its source mode.
    EXPECT_TRUE(in<QPushButton>(editor, QStringLiteral("websiteClone.icon.apply"))->isEnabled());
    QTest::mouseClick(in<QPushButton>(editor, QStringLiteral("websiteClone.icon.cancel")), Qt::LeftButton);
    EXPECT_EQ(sheet->iconDraft().mode, CloneIconMode::source);

    QTest::mouseClick(in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.icon.edit")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->iconEditor() != nullptr; }));
    // Fetched again, since the earlier pointer belongs to the editor that was cancelled.
    editor = sheet->iconEditor();
    editor->editor()->setMode(CloneIconMode::custom);
    EXPECT_FALSE(in<QPushButton>(editor, QStringLiteral("websiteClone.icon.apply"))->isEnabled());  // no picture yet
    editor->editor()->setMode(CloneIconMode::badge);
    QTest::mouseClick(in<QPushButton>(editor, QStringLiteral("websiteClone.icon.apply")), Qt::LeftButton);
    EXPECT_EQ(sheet->iconDraft().mode, CloneIconMode::badge);
    EXPECT_TRUE(preview->iconView()->content().badge);
}

// The notice's row lies in its card's own layout: no second layout is set on the card.
TEST_F(CreateSheet, WithoutWebsiteCloneSupportTheNoticeShowsAndNothingCanBeEntered) {
    dataStores->supported = false;
    // qInstallMessageHandler() takes a plain function pointer, so the lambda can capture nothing
    // and needs a static list to write to. A static list outlives the test, hence the clear()
    // before use.
    static QStringList layoutWarnings;
    layoutWarnings.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        if (message.contains(QStringLiteral("QLayout"))) layoutWarnings << message;
    });
    open();
    // Put back before the checks, so that messages from here on go where they went before; while
    // the test's handler is in place, those that do not mention QLayout are dropped.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(layoutWarnings.isEmpty()) << layoutWarnings.join(QLatin1Char('\n')).toStdString();
    auto* notice = in<QWidget>(sheet.get(), QStringLiteral("websiteClone.unsupported"));
    EXPECT_TRUE(notice->isVisible());
    // The second label carries the text. value() gives null when there are fewer than two, which
    // the assertion then catches.
    const auto* text = notice->findChildren<QLabel*>().value(1);
    ASSERT_TRUE(text);
    // geometry() is relative to the label's parent, so this comparison needs the label to be a
    // direct child of the notice.
    EXPECT_TRUE(notice->rect().contains(text->geometry())) << "the notice's text lies outside its card";
    EXPECT_FALSE(in<QWidget>(sheet.get(), QStringLiteral("websiteClone.presets"))->isVisible());
    EXPECT_FALSE(url()->isEnabled());
    EXPECT_FALSE(name()->isEnabled());
    EXPECT_FALSE(createButton()->isEnabled());
    EXPECT_TRUE(in<QPushButton>(sheet.get(), QStringLiteral("websiteClone.cancel"))->isEnabled());
}

TEST_F(CreateSheet, ThePreviewShowsAPencilWhileHoveredAndAClickAnywhereOnItEditsTheIcon) {
    open();
    auto* preview = in<WebsiteCloneEditableIcon>(sheet.get(), QStringLiteral("websiteIconPreview"));
    EXPECT_FALSE(preview->overlay()->isVisible());
    // Enter and leave are sent straight to the widget, so the result does not depend on where a
    // pointer happens to be.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(preview, &enter);
    EXPECT_TRUE(preview->overlay()->isVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(preview, &leave);
    EXPECT_FALSE(preview->overlay()->isVisible());
    // The leave event has hidden the pencil again, so this click reaches the icon without it:
    // editing does not depend on the overlay being shown.
    QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(28, 28));  // a corner of the 30-point icon
    EXPECT_TRUE(sheet->iconEditor());
    EXPECT_EQ(preview->accessibleName().toStdString(), english("website_clone.icon.edit"_key));
}

TEST(WebsiteCloneIconApplyRule, FollowsTheMode) {
    auto text = [](std::string value) {
        return CloneBadge{CloneBadgeContent::text(std::move(value)), BadgeColor::defaultColor(),
                          CloneBadgePosition::standard(), CloneBadgeScale::standard()};
    };
    // Starts from a text badge and replaces only the content, so position, scale and colour match
    // those of the text cases.
    auto symbol = text("");
    symbol.content = CloneBadgeContent::symbol("briefcase.fill");
    struct Case {
        CloneIconDraft draft;
        bool applies;
    };
    // Each draft lists the mode, the badge and the custom picture. Source mode needs neither.
    // Badge mode needs a badge with a symbol or visible text, so "  \n" is refused and "Work"
    // accepted. Custom mode needs bytes to be present but does not check that they form a picture:
    // {1, 2} is enough.
    const Case cases[] = {
        {{CloneIconMode::source, std::nullopt, std::nullopt}, true},
        {{CloneIconMode::badge, std::nullopt, std::nullopt}, false},
        {{CloneIconMode::badge, text("  \n"), std::nullopt}, false},
        {{CloneIconMode::badge, text("Work"), std::nullopt}, true},
        {{CloneIconMode::badge, symbol, std::nullopt}, true},
        {{CloneIconMode::custom, std::nullopt, std::nullopt}, false},
        {{CloneIconMode::custom, std::nullopt, Bytes{1, 2}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(WebsiteCloneIconEditorSheet::canApply(c.draft), c.applies);
}

// A seed needs both the website kind and an address. The entry first lacks only the address and
// gives none; with it, the seed takes over the entry's id, name and icon and is not marked as a
// copy.
TEST(WebsiteCloneCreationSeedTest, OnlyAWebsiteEntryWithAnAddressGivesASeed) {
    Uuid workspace = Uuid::random();
    WorkspaceEntry website{Uuid::random(), WorkspaceEntryKind::website, "Docs"};
    EXPECT_FALSE(WebsiteCloneCreationSeed::fromWebsiteEntry(website, workspace));
    website.websiteURLString = "https://docs.example.com";
    website.websiteIconData = Bytes{1};
    auto seed = WebsiteCloneCreationSeed::fromWebsiteEntry(website, workspace);
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->id, website.id);
    EXPECT_EQ(seed->workspaceID, workspace);
    EXPECT_EQ(seed->draft.name, "Docs");
    EXPECT_EQ(seed->draft.iconData, Bytes{1});
    EXPECT_FALSE(seed->isCopy);
    // Keeps the address and icon that just gave a seed, so the changed kind alone is the reason
    // for the refusal.
    auto clone = website;
    clone.kind = WorkspaceEntryKind::websiteClone;
    EXPECT_FALSE(WebsiteCloneCreationSeed::fromWebsiteEntry(clone, workspace));
}

}  // namespace
}  // namespace velmar::app::testing
