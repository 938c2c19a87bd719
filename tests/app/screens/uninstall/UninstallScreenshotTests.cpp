// Screenshots of the Applications page, its sheets and panels in both interface languages,
// kept under build/screenshots/uninstall to be looked at; each is checked not to be blank and
// a text in it to be in the language asked for.
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>

#include "app/screens/uninstall/ApplicationDropOverlay.h"
#include "app/screens/uninstall/ApplicationListStatePanel.h"
#include "app/screens/uninstall/ApplicationUninstallAuthorizationGuide.h"
#include "app/screens/uninstall/ResidualFilesPanel.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "tests/app/screens/uninstall/UninstallScreenTestSupport.h"

namespace velmar::app::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ApplicationUninstallItemKind;
using Feedback = ApplicationUninstallAuthorizationFeedback;

// Sets up a catalog, plans and sometimes a package system double, brings the page or a sheet to
// one state, checks some of its texts and saves a picture, once for each interface language. What
// the store reads is prepared first; then begin() starts the store and sets the language,
// showPage() builds the page, and a click on a row's control opens the sheet. Package answers,
// sizes and alerts arrive later through the event loop, so the tests wait for the state they need
// before they check or save. The subclass swaps in a package system that names a set of packages.
class Screenshots : public UninstallPageTest, public ::testing::WithParamInterface<AppLanguage> {
protected:
    // Has to be set before the store is created, because extraServices hands it over then. Left
    // null, the services stay as the fixture made them.
    std::shared_ptr<PackageRemoving> packageRemoval;
    void extraServices(StoreServices& services) override {
        if (packageRemoval) services.packageRemoval = packageRemoval;
    }
    // The language is part of the file name, so the second run of a test does not overwrite the
    // picture of the first.
    QString suffix() const { return GetParam() == AppLanguage::english ? QStringLiteral("-en.png") : QStringLiteral("-zh-Hans.png"); }
    void begin() {
        startStore();
        store->setAppLanguage(GetParam());
    }
    // Looks the text up in the test's own language instead of asking the store, so a page that
    // stayed in another language fails the comparison. It hides the base class's version that
    // takes a plain string, which is why keys here are written with _key.
    QString expected(TextKey key) const { return QString::fromStdString(shippedLocalization().text(key, GetParam())); }
    // Mail as the program of `package`, inspected with `plan`: its sheet, once the package system
    // was asked what the removal takes and could not be reached.
    ApplicationUninstallConfirmationSheet* openUnreachablePackageSheet(const ApplicationPackage& package,
                                                                      protocol::InspectApplicationUninstallResponse plan) {
        // The origin is changed in the catalog before begin(), so the store's list already shows
        // Mail as belonging to the package.
        for (auto& candidate : catalog->installed)
            if (candidate.applicationPath == mailPath) candidate.origin = {true, package};
        plans[mailPath] = std::move(plan);
        begin();
        showPage();
        QTest::qWait(50);
        QTest::mouseClick(rowControl("applicationUninstall.inspect."), Qt::LeftButton);
        auto* sheet = awaitSheet();
        // The package set is optional and stays empty until an answer has come, so its presence is
        // tested before its flag. A timeout is recorded as a failure, but the sheet is still
        // returned to the caller.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto& set = uninstall().applicationUninstallPackageSet();
                return set && set->unreachable;
            },
            5000));
        QTest::qWait(50);
        return sheet;
    }
    // Replaces the fixture's applications with fifty of its own, so Mail is gone afterwards. Ten
    // names are used five times with a number from the tens: i = 23 gives the fourth name and 23 /
    // 10 + 1 = 3, so "Drafts 3".
    void fiftyApplications() {
        const char* english[] = {"Atlas", "Beacon", "Canvas", "Drafts", "Echo", "Folio", "Granite", "Harbor", "Inkwell", "Juniper"};
        const char* chinese[] = {"地图集", "灯塔", "画布", "草稿", "回声", "文件夹", "花岗岩", "港湾", "墨水瓶", "杜松"};
        catalog->installed.clear();
        for (int i = 0; i < 50; ++i) {
            auto name = std::string(GetParam() == AppLanguage::english ? english[i % 10] : chinese[i % 10]) + " " + std::to_string(i / 10 + 1);
            auto candidate = installedCandidate(name, "com.example.app" + std::to_string(i), "/Applications/App" + std::to_string(i) + ".app");
            // Spreads the sizes without any repeating: i = 0 gives 3,000,000 bytes, i = 1 gives
            // 40,000,000, and i = 25 wraps round, 925 % 900 + 3 = 28, to 28,000,000. The first
            // factor is 64 bits wide, so the product does not overflow an int.
            catalog->sizes[candidate.applicationPath] = std::uint64_t(1'000'000) * (i * 37 % 900 + 3);
            catalog->installed.push_back(candidate);
        }
    }
};

TEST_P(Screenshots, TheListWhileLoading) {
    // The scan is held before the store exists, so it cannot finish ahead of the page. The store
    // is made directly here instead of through begin().
    catalog->holdScans();
    store = makeStore();
    store->setAppLanguage(GetParam());
    showPage();
    EXPECT_EQ(page->listStates().shown(), ApplicationListStates::Shown::loading);
    saveScreenshot(*page, QStringLiteral("list-loading") + suffix());
}

TEST_P(Screenshots, TheListWithFiftyApplications) {
    fiftyApplications();
    begin();
    // Sizes are worked out after the list is known; without this wait the picture could show rows
    // that have none yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !uninstall().isCalculatingApplicationUninstallCandidateSizes(); }, 5000));
    showPage();
    QTest::qWait(50);
    EXPECT_EQ(page->listStates().list().shownCount(), 50);
    EXPECT_EQ(child<QLabel>(*page, QStringLiteral("applicationUninstall.title"))->text(), expected("common.applications"_key));
    saveScreenshot(*page, QStringLiteral("list-50-applications") + suffix());
}

TEST_P(Screenshots, ASearchWithNoMatch) {
    fiftyApplications();
    begin();
    showPage();
    QTest::keyClicks(child<QLineEdit>(*page, QStringLiteral("applicationUninstall.searchField")), QStringLiteral("zzz"));
    // Checked without waiting, so the list has to filter while the key events are handled.
    EXPECT_EQ(page->listStates().shown(), ApplicationListStates::Shown::noResults);
    saveScreenshot(*page, QStringLiteral("list-search-no-match") + suffix());
}

TEST_P(Screenshots, TheConfirmationSheetWithFifteenItemsInFiveFamilies) {
    // Three items for each of five kinds follow the application at index 0: caches 1 to 3,
    // preferences 4 to 6, application support 7 to 9, group containers 10 to 12, logs 13 to 15.
    // The last two kinds start unselected.
    plans[mailPath] = familyPlan({{Kind::cache, true}, {Kind::preference, true}, {Kind::applicationSupport, true},
                                  {Kind::groupContainer, false}, {Kind::log, false}},
                                 3);
    // The indexes pick the first item of a kind: 4 is a preference, 10 a group container and 13 a
    // log. The sheet thus shows two different risks and one size that could not be read.
    plans[mailPath].items[4].risk = protocol::ApplicationUninstallItemRisk::high;
    plans[mailPath].items[10].risk = protocol::ApplicationUninstallItemRisk::accountData;
    plans[mailPath].items[13].sizeState = protocol::ApplicationUninstallItemSizeState::diskAccessRequired;
    begin();
    showPage();
    click(rowControl("applicationUninstall.inspect."));
    auto* sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.permanent"))->text(),
              expected("application_uninstall.permanent_action"_key));
    saveScreenshot(*sheet, QStringLiteral("confirmation-15-items") + suffix());
}

// Several notices over the list: the body scrolls, the list keeps a readable height.
TEST_P(Screenshots, TheConfirmationSheetWithNoticesScrolledToTheList) {
    plans[mailPath] = familyPlan({{Kind::cache, true}, {Kind::preference, true}, {Kind::log, false}}, 2);
    plans[mailPath].isApplicationRunning = true;
    // With two items for each kind, index 3 is the first preference. Its unread size adds to the
    // running application as a cause for a notice above the list.
    plans[mailPath].items[3].sizeState = protocol::ApplicationUninstallItemSizeState::diskAccessRequired;
    begin();
    showPage();
    click(rowControl("applicationUninstall.inspect."));
    auto* sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr);
    saveScreenshot(*sheet, QStringLiteral("confirmation-notices-top") + suffix());
    auto* scroll = child<QScrollArea>(*sheet, QStringLiteral("applicationUninstall.confirmation.scroll"));
    // The maximum is asked of the scroll bar itself, so the end is reached however tall the
    // notices become in either language.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    saveScreenshot(*sheet, QStringLiteral("confirmation-notices-scrolled") + suffix());
}

TEST_P(Screenshots, TheResidualPanel) {
    begin();
    auto plan = familyPlan({{Kind::cache, true}, {Kind::groupContainer, true}}, 1);
    // A long path, with one item for each kind at indexes 1 and 2, lets the picture show how the
    // panel copes with a text wider than usual.
    plan.items[2].path = "/home/ann/Library/Group Containers/group.com.example.mail.shared-data/Library/Application Support/Very Long Folder Name";
    plans[mailPath] = plan;
    inspectListed();
    // The results carry the ids of the inspected plan's items, so they are set while that
    // inspection is still open.
    uninstall().setApplicationUninstallResidualResults(
        {{plan.items[1].id, Kind::cache, false, std::nullopt}, {plan.items[2].id, Kind::groupContainer, false, std::nullopt}});
    uninstall().dismissApplicationUninstallInspection();
    // The page is built after the results were set and the inspection dismissed, so the panel has
    // to appear from what the store holds, not from a change the page saw happen.
    showPage();
    EXPECT_TRUE(shown(&page->residualPanel()));
    saveScreenshot(*page, QStringLiteral("residual-panel") + suffix());
}

TEST_P(Screenshots, TheDropOverlay) {
    begin();
    showPage();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/opt/Dropped.app"))});
    // No real drag takes place: the event is made by hand and sent straight to the drop zone. It
    // keeps a pointer to `data`, which lives on the stack until the test ends.
    QDragEnterEvent enter(page->dropZone().rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&page->dropZone(), &enter);
    EXPECT_EQ(page->dropOverlay().prompt(), expected("application_uninstall.drop_prompt"_key));
    // The overlay fades in, so the picture waits for full opacity; the effect is tested for null
    // first because the overlay may have none.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(page->dropOverlay().graphicsEffect());
        return fade && fade->opacity() >= 1.0;
    }, 5000));
    saveScreenshot(*page, QStringLiteral("drop-overlay") + suffix());
}

TEST_P(Screenshots, TheAccessGuideInEachFeedbackCase) {
    begin();
    const std::pair<std::optional<Feedback>, const char*> cases[] = {
        {std::nullopt, "guide"},
        {Feedback::componentUnavailable, "guide-component-unavailable"},
        {Feedback::settingsUnavailable, "guide-settings-unavailable"},
        {Feedback::accessStillRequired, "guide-access-still-required"},
    };
    for (const auto& [feedback, name] : cases) {
        // Each case gets a new guide, but the store is shared, so the guide opens with the
        // feedback of the case before. It is shown first and the feedback set afterwards, which
        // makes it follow the store while it is open.
        ApplicationUninstallAuthorizationGuide guide(*store);
        guide.show();
        uninstall().setApplicationUninstallAuthorizationFeedback(feedback);
        EXPECT_EQ(child<QPushButton>(guide, QStringLiteral("applicationUninstall.authorizationGuide.skip"))->text(),
                  expected("application_uninstall.authorization.skip"_key));
        saveScreenshot(guide, QString::fromLatin1(name) + suffix());
    }
}

// Programs the system's package manager installed, listed beside the bundles of their own: one
// with its package and what its removal takes, one no package installed; and the confirmation of
// the packaged one, which says who removes the program and gives the same size as the list.
TEST_P(Screenshots, ProgramsOfThePackageManager) {
    constexpr std::uint64_t bundleBytes = 118'784;
    for (auto& candidate : catalog->installed)
        if (candidate.applicationPath == mailPath)
            candidate.origin = {true, ApplicationPackage{"dpkg", "mail-client", "15.2", 18'432}};
    // The same number of bytes goes into the list's sizes and into the plan's application item
    // below, as the row and the sheet are both expected to give one total.
    catalog->sizes[mailPath] = bundleBytes;
    auto handPlaced = installedCandidate("Notes", "org.example.notes", "/Applications/Notes.app");
    // The origin is marked but has no package, which is the case of the row that says no package
    // installed it.
    handPlaced.origin = {true, std::nullopt};
    catalog->installed.push_back(handPlaced);
    plans[mailPath] = familyPlan({{Kind::cache, true}, {Kind::preference, true}, {Kind::applicationSupport, false}}, 1);
    plans[mailPath].items[0].byteCount = bundleBytes;
    begin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !uninstall().isCalculatingApplicationUninstallCandidateSizes(); }, 5000));
    showPage();
    QTest::qWait(50);
    // The package's size is in KiB and the bundle's in bytes: 18,432 * 1024 + 118,784 = 18,993,152
    // bytes. The text comes from the screen's own formatter, so the comparison follows the
    // language's number format.
    const auto removalSize = uninstallByteCount(18'432ull * 1024 + bundleBytes, *store).toStdString();
    // Collects the labels inside the row's open control, so a text found here stands in that row
    // and not elsewhere on the page.
    auto rowTexts = [&](const std::string& path) {
        QStringList texts;
        for (auto* label : rowControl("applicationUninstall.open.", path)->findChildren<QLabel*>()) texts << label->text();
        return texts;
    };
    const auto packageLine = formatText(text("application_uninstall.package.row"), {"mail-client", removalSize});
    EXPECT_TRUE(rowTexts(mailPath).contains(QString::fromStdString(packageLine)))
        << rowTexts(mailPath).join("|").toStdString();
    EXPECT_TRUE(rowTexts("/Applications/Notes.app").contains(expected("application_uninstall.package.not_packaged_row"_key)));
    saveScreenshot(*page, QStringLiteral("list-package-programs") + suffix());

    click(rowControl("applicationUninstall.inspect."));
    auto* sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr);
    auto* note = child<QWidget>(*sheet, QStringLiteral("applicationUninstall.packageManager"));
    EXPECT_TRUE(note->isVisible());
    QStringList noteTexts;
    for (auto* label : note->findChildren<QLabel*>()) noteTexts << label->text();
    EXPECT_TRUE(noteTexts.contains(expected("application_uninstall.package.title"_key)));
    EXPECT_TRUE(noteTexts.join(" ").contains(QStringLiteral("mail-client")));
    // Joined with a separator and searched as a whole, because the size line may be part of a
    // longer label.
    QStringList sheetTexts;
    for (auto* label : sheet->findChildren<QLabel*>()) sheetTexts << label->text();
    const auto sizeLine = formatText(text("application_uninstall.application_size_with_package"), {removalSize, "mail-client"});
    EXPECT_TRUE(sheetTexts.join("|").contains(QString::fromStdString(sizeLine))) << sheetTexts.join("|").toStdString();
    saveScreenshot(*sheet, QStringLiteral("confirmation-package") + suffix());
    // A note told after the sheet was laid out gets the lines its text wraps into, not the list.
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "the package note is squeezed";
}

// Replaces the base's choice of package service with a simulation that names two packages, so
// `packageRemoval` has no effect in these tests. It answers after a short sleep, and so later than
// the sheet opens.
class SystemProgramScreenshots : public Screenshots {
protected:
    void extraServices(StoreServices& services) override {
        auto removal = std::make_shared<SimulatedPackageRemoval>();
        removal->packages = {"imagemagick", "imagemagick-6.q16"};
        removal->installedKiB = 1'200;
        services.packageRemoval = removal;
    }
};

// A program whose removal takes a package along, that may be running (programs of its
// package run), and whose leftovers another entry could claim: the sheet names the whole set
// of packages everywhere, asks the user to quit the program and removes nothing while it may
// run, and says whose else an item may be; the removal's last confirmation names the packages
// again, in its title too.
TEST_P(SystemProgramScreenshots, TheConfirmationOfAProgramWhoseRemovalTakesAnotherPackage) {
    // The entry belongs to one package and its program to another. Their sizes, 631 and 369 KiB,
    // add up to 1000 KiB for the row; the 1,200 KiB of the simulation is a different figure and is
    // not what the row is compared with.
    for (auto& candidate : catalog->installed)
        if (candidate.applicationPath == mailPath)
            candidate.origin = {true, ApplicationPackage{"dpkg", "imagemagick-6.q16", "8:6.9.11", 631},
                                ApplicationPackage{"dpkg", "imagemagick-tools", "8:6.9.11", 369}};
    constexpr std::uint64_t bundleBytes = 24'576;
    catalog->sizes[mailPath] = bundleBytes;
    auto plan = familyPlan({{Kind::preference, true}}, 1);
    plan.isApplicationPossiblyRunning = true;
    // A long version, so that the header line with both packages has more text than fits in one
    // line of the sheet.
    plan.application.version = "8:6.9.11.60+dfsg-1.6+deb12u16";
    plan.items[1].path = "/home/ann/.config/display-im6.q16";
    plan.items.push_back(planItem(Uuid::random().text(), Kind::preference, "/home/ann/.config/ImageMagick", false));
    auto shared = planItem(Uuid::random().text(), Kind::preference, "/home/ann/.config/imagemagick", false);
    // The other owner's name is what makes the item count as shared: the risk column and the
    // item's description are checked for it further down.
    shared.sharedWith = {"GraphicsMagick"};
    plan.items.push_back(shared);
    plans[mailPath] = plan;
    begin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !uninstall().isCalculatingApplicationUninstallCandidateSizes(); }, 5000));
    showPage();
    QTest::qWait(50);
    // The row names the entry's package and the program's, with what their removal takes together.
    QStringList rowTexts;
    for (auto* label : rowControl("applicationUninstall.open.", mailPath)->findChildren<QLabel*>()) rowTexts << label->text();
    // 1000 * 1024 + 24,576 = 1,048,576 bytes, the two packages and the bundle together.
    const auto packageLine =
        formatText(text("application_uninstall.package.row"),
                   {"imagemagick-6.q16, imagemagick-tools", uninstallByteCount(1000ull * 1024 + bundleBytes, *store).toStdString()});
    EXPECT_TRUE(rowTexts.contains(QString::fromStdString(packageLine))) << rowTexts.join("|").toStdString();
    click(rowControl("applicationUninstall.inspect."));
    auto* sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr);
    // The row needs no answer from the package system, but the sheet's note does, so the test
    // waits until the set is told before it reads the names.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& set = uninstall().applicationUninstallPackageSet();
            return set && set->isTold;
        },
        5000));
    // Joins the labels inside one named part of the sheet, so a name that appears elsewhere on the
    // sheet cannot satisfy the check.
    auto textsOf = [&](const char* name) {
        QStringList texts;
        for (auto* label : child<QWidget>(*sheet, QString::fromLatin1(name))->findChildren<QLabel*>()) texts << label->text();
        return texts.join(QStringLiteral(" "));
    };
    EXPECT_TRUE(textsOf("applicationUninstall.packageManager").contains(QStringLiteral("imagemagick, imagemagick-6.q16")))
        << textsOf("applicationUninstall.packageManager").toStdString();
    EXPECT_TRUE(child<QWidget>(*sheet, QStringLiteral("applicationUninstall.possiblyRunning"))->isVisible());
    EXPECT_TRUE(textsOf("applicationUninstall.possiblyRunning")
                    .contains(expected("application_uninstall.possibly_running.title"_key)));
    auto* outline = sheet->outline();
    ASSERT_NE(outline, nullptr);
    const auto& model = outline->outlineModel();
    EXPECT_EQ(model.itemIndex(shared.id, ApplicationUninstallItemOutlineModel::riskColumn).data(Qt::DisplayRole).toString(),
              expected("application_uninstall.risk.shared"_key));
    const auto sharedNote = model.itemIndex(shared.id).data(Qt::AccessibleDescriptionRole).toString();
    EXPECT_TRUE(sharedNote.contains(QStringLiteral("GraphicsMagick"))) << sharedNote.toStdString();
    // The header's size names the packages as the note does.
    const auto versionLine = child<QLabel>(*sheet, QStringLiteral("applicationUninstall.confirmation.version"))->text();
    EXPECT_TRUE(versionLine.contains(QStringLiteral("imagemagick, imagemagick-6.q16"))) << versionLine.toStdString();
    // Whole, by the label's own measure: a Debian version and two packages are wider than the sheet.
    auto* version = child<QLabel>(*sheet, QStringLiteral("applicationUninstall.confirmation.version"));
    // A wrapping label is whole when it is as tall as its text needs at the present width; one
    // that does not wrap is whole when it is as wide as its size hint.
    EXPECT_TRUE(version->wordWrap() ? version->height() >= version->heightForWidth(version->width())
                                    : version->width() >= version->sizeHint().width())
        << "the size line is cut: " << version->width() << " of " << version->sizeHint().width();
    saveScreenshot(*sheet, QStringLiteral("confirmation-package-set") + suffix());
    auto* scroll = child<QScrollArea>(*sheet, QStringLiteral("applicationUninstall.confirmation.scroll"));
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    saveScreenshot(*sheet, QStringLiteral("confirmation-package-set-items") + suffix());

    // Still possibly running when pressed: asked again, the user is told to quit it first.
    const auto inspectionsBefore = inspections.size();
    click(child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.permanent")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return uninstall().applicationUninstallErrorMessage().has_value(); }, 5000));
    // The press inspects the application again instead of relying on the plan the sheet opened
    // with. The second press depends on this: it finds the changed plan without the sheet being
    // opened anew.
    EXPECT_GT(inspections.size(), inspectionsBefore);
    EXPECT_EQ(sheet->confirmationAlert(), nullptr);
    EXPECT_EQ(uninstall().applicationUninstallErrorMessage(),
              formatText(text("application_uninstall.error.possibly_running"), {plan.application.displayName}));
    // Calling the removal directly must be refused as well, so the rule is held by the store and
    // not just by the button.
    EXPECT_FALSE(awaitWithin(uninstall().executeApplicationUninstall()));
    QTest::qWait(50);
    saveScreenshot(*sheet, QStringLiteral("confirmation-possibly-running-pressed") + suffix());

    // Once the user quit it, the next press goes on to the last confirmation.
    plans[mailPath].isApplicationPossiblyRunning = false;
    click(child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.permanent")));
    // The alert is created after the new inspection has answered, so it is null at first; the
    // pointer is tested before its visibility.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->confirmationAlert() && sheet->confirmationAlert()->isVisible(); }, 5000));
    EXPECT_TRUE(sheet->confirmationAlert()->informativeText().contains(QStringLiteral("imagemagick, imagemagick-6.q16")));
    EXPECT_EQ(sheet->confirmationAlert()->text(),
              QString::fromStdString(formatText(text("application_uninstall.permanent_confirm.title_packages"),
                                                {"imagemagick, imagemagick-6.q16"})));
    saveScreenshot(*sheet->confirmationAlert(), QStringLiteral("confirmation-package-set-alert") + suffix());
}

// An entry whose package holds another application's entry too (Mousepad's settings beside
// Mousepad): the sheet's note and the removal's last confirmation name the application that
// goes with the package.
TEST_P(Screenshots, TheConfirmationNamesTheApplicationsItsPackageTakesAlong) {
    const bool english = GetParam() == AppLanguage::english;
    const std::string settingsPath = "/Applications/Text Editor Settings.app";
    auto settings = installedCandidate(english ? "Text Editor Settings" : "文本编辑器设置", "desktop.mousepad-settings",
                                       settingsPath);
    settings.origin = {true, ApplicationPackage{"dpkg", "mousepad", "0.5.10", 2'304}};
    auto editor = installedCandidate("Mousepad", "desktop.mousepad", "/Applications/Mousepad.app");
    // Sharing the settings entry's origin puts Mousepad in the same package, so removing that
    // package takes both. Geany has a package of its own and serves as the counterexample.
    editor.origin = settings.origin;
    auto other = installedCandidate("Geany", "desktop.geany", "/Applications/Geany.app");
    other.origin = {true, ApplicationPackage{"dpkg", "geany", "1.38", 4'096}};
    catalog->installed = {settings, editor, other};
    // The path and identifier are passed because the plan is for the settings entry and not for
    // Mail, familyPlan's default.
    plans[settingsPath] = familyPlan({{Kind::preference, true}}, 1, settingsPath, "desktop.mousepad-settings");
    plans[settingsPath].items[1].path = "/home/ann/.config/mousepad";
    plans[settingsPath].application.displayName = settings.name;
    begin();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !uninstall().isCalculatingApplicationUninstallCandidateSizes(); }, 5000));
    showPage();
    QTest::qWait(50);
    click(rowControl("applicationUninstall.inspect.", settingsPath));
    auto* sheet = awaitSheet();
    ASSERT_NE(sheet, nullptr);
    // The whole list is compared: the entry being removed is not named as its own companion, and
    // Geany is absent.
    EXPECT_EQ(uninstall().applicationsRemovedAlong(), (std::vector<std::string>{"Mousepad"}));
    const auto along = QString::fromStdString(formatText(text("application_uninstall.package.also_removes"), {"Mousepad"}));
    QStringList noteTexts;
    for (auto* label : child<QWidget>(*sheet, QStringLiteral("applicationUninstall.packageManager"))->findChildren<QLabel*>())
        noteTexts << label->text();
    EXPECT_TRUE(noteTexts.join(" ").contains(along)) << noteTexts.join(" ").toStdString();
    EXPECT_FALSE(noteTexts.join(" ").contains(QStringLiteral("Geany")));
    saveScreenshot(*sheet, QStringLiteral("confirmation-package-takes-along") + suffix());

    click(child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.permanent")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->confirmationAlert() && sheet->confirmationAlert()->isVisible(); }, 5000));
    // The same sentence as in the note is expected, so the sheet and the alert name the companion
    // in the same words.
    EXPECT_TRUE(sheet->confirmationAlert()->informativeText().contains(along))
        << sheet->confirmationAlert()->informativeText().toStdString();
    saveScreenshot(*sheet->confirmationAlert(), QStringLiteral("confirmation-package-takes-along-alert") + suffix());
}

// Without the package-management service, the uninstall of a packaged program says what is
// missing and what to install, in the page's language: never the bus's own words.
TEST_P(Screenshots, AMissingPackageManagerIsNamedWithWhatToInstall) {
    // Both calls give the same failure without suspending, the preview with an empty set of
    // packages. The English text in it stands for what the bus would say, and the checks below
    // look for the interface's own wording instead.
    struct MissingPackageManager final : PackageRemoving {
        static PackageRemovalResult missing() {
            return {PackageRemovalOutcome::packageManagerMissing,
                    "The name org.freedesktop.PackageKit was not provided by any .service files"};
        }
        QCoro::Task<PackageRemovalPreview> previewRemoval(std::vector<ApplicationPackage>) override {
            co_return PackageRemovalPreview{{}, missing()};
        }
        QCoro::Task<PackageRemovalResult> removePackages(std::vector<ApplicationPackage>, std::vector<std::string>) override {
            co_return missing();
        }
    };
    // Set before the sheet is opened, because that helper starts the store and the services are
    // handed over then.
    packageRemoval = std::make_shared<MissingPackageManager>();
    auto* sheet = openUnreachablePackageSheet(ApplicationPackage{"dpkg", "mail-client", "15.2", 18'432},
                                              familyPlan({{Kind::applicationSupport, true}, {Kind::preference, true}}, 1));
    ASSERT_NE(sheet, nullptr);
    // Before anything is asked: no password prompt promised, what to install instead; no removal
    // offered, the footer saying why.
    auto* note = child<QWidget>(*sheet, QStringLiteral("applicationUninstall.packageManager"));
    QStringList noteTexts;
    for (auto* label : note->findChildren<QLabel*>()) noteTexts << label->text();
    EXPECT_TRUE(noteTexts.contains(expected("application_uninstall.package.unreachable_title"_key)))
        << noteTexts.join("|").toStdString();
    // The comparison minds case: the bus's text spells it "PackageKit", so passing that text
    // through would not meet this check.
    EXPECT_TRUE(noteTexts.join(" ").contains(QStringLiteral("packagekit"))) << noteTexts.join("|").toStdString();
    EXPECT_FALSE(noteTexts.join(" ").contains(expected("application_uninstall.package.title"_key)));
    EXPECT_EQ(sheet->selectionSummary(), expected("application_uninstall.no_removal.unreachable"_key));
    EXPECT_FALSE(child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.permanent"))->isEnabled());
    // The kinds are whole, on the row's two lines at most, and a plan without a risk gives its
    // column's room to the names.
    auto* outline = sheet->outline();
    ASSERT_NE(outline, nullptr);
    const auto& model = outline->outlineModel();
    for (const auto& item : plans[mailPath].items) {
        if (item.kind == Kind::application) continue;
        const auto kind = model.itemIndex(item.id, ApplicationUninstallItemOutlineModel::kindColumn);
        // The room is the column's width less 8 pixels, with a height too large to limit anything.
        // Laying the text out in it shows what wrapping needs: one word too long makes the result
        // wider than the room, and a third line makes it taller than two line spacings.
        const QRect room(0, 0, outline->columnWidth(kind.column()) - 8, 1000);
        const QRect laid = outline->fontMetrics().boundingRect(room, Qt::TextWordWrap, kind.data().toString());
        EXPECT_LE(laid.width(), room.width()) << kind.data().toString().toStdString();
        EXPECT_LE(laid.height(), 2 * outline->fontMetrics().lineSpacing()) << kind.data().toString().toStdString();
    }
    // No item of this plan was given a risk, so the column has nothing to show.
    EXPECT_TRUE(outline->isColumnHidden(ApplicationUninstallItemOutlineModel::riskColumn));
    saveScreenshot(*sheet, QStringLiteral("confirmation-package-manager-missing") + suffix());

    // Asked again from the footer, still missing: no alert, the sheet says why.
    auto* checkAgain = child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.checkAgain"));
    // The button must be visible and enabled while the removal button is disabled, as it is the
    // way to ask again.
    EXPECT_TRUE(shown(checkAgain) && checkAgain->isEnabled()) << shown(checkAgain) << checkAgain->isEnabled();
    click(checkAgain);
    ASSERT_TRUE(QTest::qWaitFor([&] { return uninstall().applicationUninstallErrorMessage().has_value(); }, 5000));
    EXPECT_EQ(sheet->confirmationAlert(), nullptr);
    // The store refuses too when it is asked directly, so the disabled button is not the only
    // thing that stops the removal.
    EXPECT_FALSE(awaitWithin(uninstall().executeApplicationUninstall()));
    const auto message = formatText(text("application_uninstall.error.package_manager_missing"), {"mail-client"});
    EXPECT_EQ(uninstall().applicationUninstallErrorMessage(), message);
    EXPECT_NE(message.find("packagekit"), std::string::npos) << message;
    QTest::qWait(50);
    // The picture is of the sheet if it is still open, otherwise of the page. From here on the
    // local name hides the shown() helper, which is used earlier in this test.
    QWidget* shown = page->confirmationSheet() ? static_cast<QWidget*>(page->confirmationSheet()) : page.get();
    saveScreenshot(*shown, QStringLiteral("error-package-manager-missing") + suffix());
}

// The system bus came up after the sheet opened: the footer's Check Again asks the package
// system again, the removal is offered again, and its last confirmation names the whole set; it
// is wide enough to read.
TEST_P(Screenshots, TheLastConfirmationAsksThePackageSystemAgain) {
    struct LateBus final : PackageRemoving {
        int asked = 0;
        QCoro::Task<PackageRemovalPreview> previewRemoval(std::vector<ApplicationPackage>) override {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            // The first question fails and later ones name two packages. The count rises with each
            // question, so the test can tell how often the package system was asked.
            if (asked++ == 0)
                co_return PackageRemovalPreview{{}, PackageRemovalResult{PackageRemovalOutcome::systemBusMissing, "Not connected"}};
            co_return PackageRemovalPreview{{"imagemagick", "imagemagick-6.q16"}, std::nullopt};
        }
        QCoro::Task<PackageRemovalResult> removePackages(std::vector<ApplicationPackage>, std::vector<std::string>) override {
            co_return PackageRemovalResult{PackageRemovalOutcome::failed, {}};
        }
    };
    // Kept under its own type beside the base pointer, so that the test can read the count while
    // the store uses the same object.
    auto lateBus = std::make_shared<LateBus>();
    packageRemoval = lateBus;
    auto* sheet = openUnreachablePackageSheet(ApplicationPackage{"dpkg", "imagemagick-6.q16", "8:6.9.11", 631},
                                              familyPlan({{Kind::preference, true}}, 1));
    ASSERT_NE(sheet, nullptr);
    // Opening the sheet must ask exactly once. A second question would already be answered with
    // the set, and the unreachable state would be gone before the picture.
    EXPECT_EQ(lateBus->asked, 1);
    saveScreenshot(*sheet, QStringLiteral("confirmation-system-bus-missing") + suffix());

    // Asked again from the footer, the set told: the removal is offered again.
    auto* permanent = child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.permanent"));
    EXPECT_FALSE(permanent->isEnabled());
    click(child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.checkAgain")));
    // The button becomes enabled again only after the new answer has arrived through the event
    // loop, so the test waits for that and not for a fixed time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return permanent->isEnabled(); }, 5000));
    // One more question and no further one: Check Again asks once for a press.
    EXPECT_EQ(lateBus->asked, 2);
    click(permanent);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->confirmationAlert() && sheet->confirmationAlert()->isVisible(); }, 5000));
    auto* alert = sheet->confirmationAlert();
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("imagemagick, imagemagick-6.q16")))
        << alert->informativeText().toStdString();
    // The width is compared with the sheet's own constant, so the check follows if that limit is
    // changed.
    EXPECT_GE(alert->width(), ApplicationUninstallConfirmationSheet::alertMinimumWidth);
    saveScreenshot(*alert, QStringLiteral("confirmation-alert-after-the-bus-came-up") + suffix());
}

// The generator names the runs English and Chinese instead of 0 and 1, so a failing language can
// be read from the test's name and picked with a filter.
INSTANTIATE_TEST_SUITE_P(Languages, Screenshots, ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese),
                         [](const auto& info) { return std::string(info.param == AppLanguage::english ? "English" : "Chinese"); });
// A derived fixture is a suite of its own for the test framework and needs its own instantiation,
// or its test would not run. The tests of Screenshots are not repeated with the simulated
// packages.
INSTANTIATE_TEST_SUITE_P(Languages, SystemProgramScreenshots,
                         ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese),
                         [](const auto& info) { return std::string(info.param == AppLanguage::english ? "English" : "Chinese"); });

}  // namespace
}  // namespace velmar::app::testing
