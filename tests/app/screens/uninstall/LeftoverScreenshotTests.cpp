// The confirmation of programs of the system's desktop, in both languages: a folder holding the
// user's own files is said so and kept, account data has a group of its own, the count is of
// the rows shown, no path is cut; and a removal that takes another entry's only program names
// that application, in the note and in the last alert.
#include <QPushButton>
#include <QScrollBar>
#include <QTextLayout>

#include "app/model/CountText.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "tests/app/screens/uninstall/UninstallScreenTestSupport.h"

namespace velmar::app::testing {
namespace {

using Kind = ApplicationUninstallItemKind;
using Model = ApplicationUninstallItemOutlineModel;
using UserFile = protocol::ApplicationUninstallUserFileKind;

class LeftoverScreenshots : public UninstallPageTest, public ::testing::WithParamInterface<AppLanguage> {
protected:
    std::shared_ptr<SimulatedPackageRemoval> removal = std::make_shared<SimulatedPackageRemoval>();
    void extraServices(StoreServices& services) override { services.packageRemoval = removal; }
    QString suffix() const { return GetParam() == AppLanguage::english ? QStringLiteral("-en.png") : QStringLiteral("-zh-Hans.png"); }
    QString expected(TextKey key, const TextArguments& arguments = {}) const {
        return QString::fromStdString(shippedLocalization().text(key, GetParam(), arguments));
    }
    ApplicationUninstallConfirmationSheet* openSheetOf(const std::string& path) {
        startStore();
        store->setAppLanguage(GetParam());
        showPage();
        QTest::qWait(50);
        click(rowControl("applicationUninstall.inspect.", path));
        auto* sheet = awaitSheet();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto& set = uninstall().applicationUninstallPackageSet();
                return set && set->isTold;
            },
            5000));
        QTest::qWait(50);
        return sheet;
    }
    static std::string inHome(const std::string& relative) { return Model::userHomeDirectory() + "/" + relative; }
    // The catalog lists the application, of a package of dpkg's that the package system would
    // remove alone; the plan of its removal, to fill.
    auto packagedApplicationPlan(const std::string& path, const std::string& name, const std::string& identifier,
                                 const std::string& package, const std::string& version) {
        auto candidate = installedCandidate(name, identifier, path);
        candidate.origin = {true, ApplicationPackage{"dpkg", package, version, 20'000}};
        catalog->installed = {candidate};
        removal->packages = {package};
        removal->installedKiB = 20'000;
        auto plan = applicationPlan(path, identifier);
        plan.application.displayName = name;
        return plan;
    }
};

// Whether a row shows its whole text: laid out in the room its cell leaves beside its box and
// icon, broken anywhere it must be, all its lines fit the row's height.
void expectWhole(const QTreeView& outline, const QModelIndex& index) {
    const QRect cell = outline.visualRect(index);
    const int margin = outline.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &outline) + 1;
    int room = cell.width() - 2 * margin - 4;  // the text's margins and the item's padding
    if (index.data(Qt::CheckStateRole).isValid())
        room -= outline.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &outline) + 2 * margin;
    if (index.data(Qt::DecorationRole).isValid()) room -= outline.iconSize().width() + 2 * margin;
    QString text = index.data().toString();
    text.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
    QTextLayout layout(text, outline.font());
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrapping);
    layout.beginLayout();
    qreal height = 0;
    for (auto line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(room);
        height += line.height();
    }
    layout.endLayout();
    EXPECT_LE(height, cell.height() + 1) << index.data().toString().toStdString() << " is cut";
}

TEST_P(LeftoverScreenshots, AFolderHoldingTheUsersFilesIsSaidAndKeptAndNoPathIsCut) {
    const std::string path = "/Applications/KeePassXC.app";
    auto plan = packagedApplicationPlan(path, "KeePassXC", "org.keepassxc.KeePassXC", "keepassxc", "2.7.4");
    auto folder = planItem(Uuid::random().text(), Kind::applicationSupport, inHome(".keepassxc"), false);
    folder.userFiles = {{UserFile::passwordDatabase, 1}, {UserFile::key, 2}};
    auto profile = planItem(Uuid::random().text(), Kind::applicationSupport, inHome(".thunderbird"), false);
    profile.risk = protocol::ApplicationUninstallItemRisk::accountData;
    profile.userFiles = {{UserFile::mail, 3}};
    auto profileCache = planItem(Uuid::random().text(), Kind::cache, inHome(".cache/thunderbird"), false);
    profileCache.risk = protocol::ApplicationUninstallItemRisk::accountData;
    plan.items = {plan.items[0],
                  folder,
                  planItem(Uuid::random().text(), Kind::preference, inHome(".config/keepassxc")),
                  planItem(Uuid::random().text(), Kind::cache, inHome(".cache/keepassxc")),
                  planItem(Uuid::random().text(), Kind::applicationSupport,
                           inHome(".local/share/applications/org.keepassxc.KeePassXC.OpenTheDatabaseOfTheWorkshopAtLogin.desktop")),
                  profile,
                  profileCache};
    plans[path] = plan;
    auto* sheet = openSheetOf(path);
    ASSERT_NE(sheet, nullptr);
    auto* outline = sheet->outline();
    ASSERT_NE(outline, nullptr);
    const auto& model = outline->outlineModel();

    // What the folder holds, on its row and in its risk, said and not selected.
    auto count = [&](const char* one, const char* other, std::int64_t n) {
        return expected(countTextKey({TextKey(one), TextKey(other)}, n, GetParam()), {n}).toStdString();
    };
    const auto holds = expected(
        "application_uninstall.item.holds"_key,
        {count("application_uninstall.user_files.password_database.one", "application_uninstall.user_files.password_database", 1) +
         expected("application_uninstall.package.name_separator"_key).toStdString() +
         count("application_uninstall.user_files.key.one", "application_uninstall.user_files.key", 2)});
    EXPECT_TRUE(model.itemIndex(folder.id).data().toString().contains(holds)) << model.itemIndex(folder.id).data().toString().toStdString();
    EXPECT_EQ(model.itemIndex(folder.id, Model::riskColumn).data().toString(), expected("application_uninstall.risk.user_files"_key));
    EXPECT_TRUE(model.itemIndex(folder.id).data(Qt::AccessibleDescriptionRole).toString().contains(holds));
    EXPECT_FALSE(uninstall().selectedApplicationUninstallItemIDs().contains(folder.id));
    // Account data in a group of its own, kept.
    EXPECT_TRUE(model.groupIndex(ApplicationUninstallItemGroup::accountData).isValid());
    EXPECT_EQ(model.rowCount(model.groupIndex(ApplicationUninstallItemGroup::accountData)), 2);
    EXPECT_EQ(model.groupIndex(ApplicationUninstallItemGroup::accountData).data(Qt::AccessibleTextRole).toString(),
              expected("application_uninstall.group.account_data"_key));
    // The count is of what the removal takes: the application, at the size its header gives it
    // with its package, and the three rows ticked.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& set = uninstall().applicationUninstallPackageSet();
            return set && set->isTold;
        },
        5000));
    const auto removal = uninstall().applicationUninstallRemovalByteCount();
    ASSERT_TRUE(removal);
    EXPECT_EQ(sheet->selectionSummary(),
              expected("application_uninstall.selection_summary_with_size"_key,
                       {std::int64_t(4), uninstallByteCount(*removal + 300, *store).toStdString()}));
    // No row is cut, in either language.
    for (int group = 0; group < model.groupCount(); ++group) {
        const auto groupIndex = model.index(group, 0);
        expectWhole(*outline, groupIndex);
        for (int row = 0; row < model.rowCount(groupIndex); ++row) expectWhole(*outline, model.index(row, 0, groupIndex));
    }
    saveScreenshot(*sheet, QStringLiteral("confirmation-user-files") + suffix());
    outline->verticalScrollBar()->setValue(outline->verticalScrollBar()->maximum() / 2);
    saveScreenshot(*sheet, QStringLiteral("confirmation-user-files-middle") + suffix());
    outline->verticalScrollBar()->setValue(outline->verticalScrollBar()->maximum());
    saveScreenshot(*sheet, QStringLiteral("confirmation-user-files-end") + suffix());
}

// Vim's removal takes vim-gtk3, the only provider of GVim's program: GVim is named in the
// note and in the last alert, whose title names the packages as the header and the note do.
TEST_P(LeftoverScreenshots, ARemovalTakingAnotherEntrysOnlyProgramNamesIt) {
    auto dpkg = [](const char* name, std::uint64_t kib) { return ApplicationPackage{"dpkg", name, "9.0.1378", kib}; };
    auto vim = installedCandidate("Vim", "desktop.vim", "/Applications/Vim.app");
    vim.origin = {true, dpkg("vim-common", 400), dpkg("vim-gtk3", 4'000), {"vim", "vim-gtk3"}};
    auto gvim = installedCandidate("GVim", "desktop.gvim", "/Applications/GVim.app");
    gvim.origin = {true, dpkg("vim-gui-common", 300), dpkg("vim-gtk3", 4'000), {"vim-gtk3"}};
    auto emacs = installedCandidate("Emacs", "desktop.emacs", "/Applications/Emacs.app");
    emacs.origin = {true, dpkg("emacs-gtk", 20'000)};
    catalog->installed = {vim, gvim, emacs};
    plans[vim.applicationPath] = familyPlan({{Kind::preference, true}}, 1, vim.applicationPath, "desktop.vim");
    plans[vim.applicationPath].application.displayName = "Vim";
    plans[vim.applicationPath].items[1].path = inHome(".vim");
    removal->packages = {"vim", "vim-common", "vim-gtk3"};
    removal->installedKiB = 4'000 + 400 + 3'700;
    constexpr std::uint64_t bundleBytes = 24'576;
    catalog->sizes[vim.applicationPath] = bundleBytes;
    plans[vim.applicationPath].items[0].byteCount = bundleBytes;
    auto* sheet = openSheetOf(vim.applicationPath);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(uninstall().applicationsRemovedAlong(), (std::vector<std::string>{"GVim"}));
    const auto along = expected("application_uninstall.package.also_removes"_key, {"GVim"});
    QStringList noteTexts;
    for (auto* label : child<QWidget>(*sheet, QStringLiteral("applicationUninstall.packageManager"))->findChildren<QLabel*>())
        noteTexts << label->text();
    EXPECT_TRUE(noteTexts.join(" ").contains(along)) << noteTexts.join(" ").toStdString();
    EXPECT_TRUE(noteTexts.join(" ").contains(QStringLiteral("vim, vim-common, vim-gtk3")));
    EXPECT_FALSE(noteTexts.join(" ").contains(QStringLiteral("Emacs")));
    // The header names the same packages and counts them all.
    const auto header = child<QLabel>(*sheet, QStringLiteral("applicationUninstall.confirmation.version"))->text();
    EXPECT_TRUE(header.contains(expected("application_uninstall.application_size_with_packages"_key,
                                         {uninstallByteCount(8'100ull * 1024 + bundleBytes, *store).toStdString(),
                                          "vim, vim-common, vim-gtk3"})))
        << header.toStdString();
    saveScreenshot(*sheet, QStringLiteral("confirmation-takes-another-entrys-program") + suffix());

    click(child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.permanent")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->confirmationAlert() && sheet->confirmationAlert()->isVisible(); }, 5000));
    auto* alert = sheet->confirmationAlert();
    EXPECT_EQ(alert->text(), expected("application_uninstall.permanent_confirm.title_packages"_key, {"vim, vim-common, vim-gtk3"}));
    EXPECT_TRUE(alert->informativeText().contains(along)) << alert->informativeText().toStdString();
    saveScreenshot(*alert, QStringLiteral("confirmation-takes-another-entrys-program-alert") + suffix());
}

// What a folder holds is said as what is there ("Holds a database", "Holds a key", "May hold
// what you made"); an item inside another shows once, under it, keeps its own box, and the
// footer counts every byte once.
TEST_P(LeftoverScreenshots, WhatAFolderHoldsIsSaidAndAnItemInsideAnotherShowsUnderIt) {
    const std::string path = "/Applications/GIMP.app";
    auto plan = packagedApplicationPlan(path, "GNU Image Manipulation Program", "desktop.gimp", "gimp", "2.10.34");
    auto holding = [&](const std::string& relative, Kind kind, UserFile userFile) {
        auto item = planItem(Uuid::random().text(), kind, inHome(relative), false);
        item.userFiles = {{userFile, 1}};
        return item;
    };
    auto cache = planItem(Uuid::random().text(), Kind::cache, inHome(".cache/gimp"));
    cache.byteCount = 1'000'000;
    auto version = planItem(Uuid::random().text(), Kind::cache, inHome(".cache/gimp/2.10"));
    version.byteCount = 600'000;
    plan.items = {plan.items[0],
                  holding(".config/GIMP", Kind::preference, UserFile::userMade),
                  holding(".config/GIMP/2.10/keys", Kind::preference, UserFile::key),
                  holding(".local/share/gimp", Kind::applicationSupport, UserFile::database),
                  cache,
                  version};
    plans[path] = plan;
    auto* sheet = openSheetOf(path);
    ASSERT_NE(sheet, nullptr);
    auto& model = sheet->outline()->outlineModel();
    auto line = [&](const ApplicationUninstallPlanItem& item) { return model.itemIndex(item.id).data().toString(); };
    EXPECT_TRUE(line(plan.items[1]).contains(expected("application_uninstall.item.user_made"_key))) << line(plan.items[1]).toStdString();
    // "Holds a key", "Holds a database": one of a kind said as one, in each language's way.
    auto holdsOne = [&](const char* one, const char* other) {
        return expected("application_uninstall.item.holds"_key,
                        {expected(countTextKey({TextKey(one), TextKey(other)}, 1, GetParam()), {std::int64_t(1)}).toStdString()});
    };
    EXPECT_TRUE(line(plan.items[2]).contains(holdsOne("application_uninstall.user_files.key.one", "application_uninstall.user_files.key")));
    EXPECT_TRUE(line(plan.items[3]).contains(
        holdsOne("application_uninstall.user_files.database.one", "application_uninstall.user_files.database")));
    if (GetParam() == AppLanguage::english) {
        EXPECT_TRUE(line(plan.items[2]).contains(QStringLiteral("Holds a key"))) << line(plan.items[2]).toStdString();
        EXPECT_TRUE(line(plan.items[3]).contains(QStringLiteral("Holds a database"))) << line(plan.items[3]).toStdString();
    }
    // Inside another item: a row of that one's, not of a group.
    EXPECT_EQ(model.itemIndex(version.id).parent(), model.itemIndex(cache.id));
    EXPECT_EQ(model.itemIndex(plan.items[2].id).parent(), model.itemIndex(plan.items[1].id));
    EXPECT_EQ(model.rowCount(model.groupIndex(ApplicationUninstallItemGroup::exactData)), 1);
    // Both ticked, the inner one's bytes count once; unticked, it stays and is not counted.
    ASSERT_TRUE(uninstall().applicationUninstallRemovalByteCount());
    const auto application = *uninstall().applicationUninstallRemovalByteCount();
    auto summaryOf = [&](std::int64_t count, std::uint64_t bytes) {
        return expected("application_uninstall.selection_summary_with_size"_key,
                        {count, uninstallByteCount(application + bytes, *store).toStdString()});
    };
    EXPECT_EQ(sheet->selectionSummary(), summaryOf(3, 1'000'000));
    EXPECT_TRUE(model.setData(model.itemIndex(version.id), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_EQ(sheet->selectionSummary(), summaryOf(2, 400'000));
    EXPECT_TRUE(uninstall().selectedApplicationUninstallItemIDs().contains(cache.id));
    saveScreenshot(*sheet, QStringLiteral("confirmation-reasons") + suffix());
}

// A removal that would take what the system needs, or where no package manager answers, offers
// no removal: the button is off, the footer and the note say why.
TEST_P(LeftoverScreenshots, ASheetThatCanRemoveNothingOffersNoRemoval) {
    const std::string path = "/Applications/Emacs (Client).app";
    auto candidate = installedCandidate("Emacs (Client)", "desktop.emacsclient", path);
    candidate.origin = {true, ApplicationPackage{"dpkg", "emacs-common", "28.2", 60'000},
                        ApplicationPackage{"dpkg", "dash", "0.5.12", 200}};
    catalog->installed = {candidate};
    plans[path] = familyPlan({{Kind::preference, true}}, 1, path, "desktop.emacsclient");
    plans[path].application.displayName = "Emacs (Client)";
    removal->packages = {"dash", "emacs-common"};
    removal->protectedPackages.system = {"dash"};
    auto* sheet = openSheetOf(path);
    ASSERT_NE(sheet, nullptr);
    auto* permanent = child<QPushButton>(*sheet, QStringLiteral("applicationUninstall.permanent"));
    EXPECT_FALSE(permanent->isEnabled());
    EXPECT_FALSE(sheet->canRemove());
    EXPECT_EQ(sheet->selectionSummary(), expected("application_uninstall.no_removal.system_package"_key, {"dash"}));
    QStringList noteTexts;
    for (auto* label : child<QWidget>(*sheet, QStringLiteral("applicationUninstall.packageManager"))->findChildren<QLabel*>())
        noteTexts << label->text();
    EXPECT_TRUE(noteTexts.contains(expected("application_uninstall.package.protected_title"_key))) << noteTexts.join("|").toStdString();
    EXPECT_FALSE(awaitWithin(uninstall().confirmApplicationUninstallPackages()));
    saveScreenshot(*sheet, QStringLiteral("confirmation-no-removal") + suffix());
}

INSTANTIATE_TEST_SUITE_P(Languages, LeftoverScreenshots, ::testing::Values(AppLanguage::english, AppLanguage::simplifiedChinese),
                         [](const auto& info) { return std::string(info.param == AppLanguage::english ? "English" : "Chinese"); });

}  // namespace
}  // namespace velmar::app::testing
