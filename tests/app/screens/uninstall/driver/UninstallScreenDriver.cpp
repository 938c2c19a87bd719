// Drives the Applications page with QTest against the daemon of the system root named by
// VELMAR_SYSTEM_ROOT, as a signed program run by an ordinary user. The store's state lives
// in STATE_FILE; the installed applications are those of the system's application folders.
//
//   driver uninstall STATE_FILE APP_PATH [SWAP_PATH]  searches the list, opens the application's
//        row, unticks and reticks its first family, puts a new folder in place of SWAP_PATH
//        when given, confirms, and reveals what the residual panel shows
//   driver drop STATE_FILE APP_PATH     drops the bundle on the page; the sheet shows its plan
//   driver timeout STATE_FILE           a scan past a tiny time-out, then its result
//   driver empty STATE_FILE             a scan of no application folders
//
// Prints "state S" for each list state seen, "listed N", "search TEXT N", "item FAMILY KIND
// SIZE RISK 0|1" per outline row, "family CHECKED_COUNT" after each press of the family box,
// "progress", "residual PATH", "revealed PATH", "inspected PATH", then "ok" or "error TEXT".
#include <cstdio>
#include <string>

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "app/catalog/ApplicationMetadataReader.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/screens/uninstall/ApplicationCandidateList.h"
#include "app/screens/uninstall/ApplicationDropOverlay.h"
#include "app/screens/uninstall/ApplicationUninstallErrorBanner.h"
#include "app/screens/uninstall/ApplicationListStates.h"
#include "app/screens/uninstall/ApplicationUninstallConfirmationSheet.h"
#include "app/screens/uninstall/ApplicationUninstallIconCache.h"
#include "app/screens/uninstall/ApplicationUninstallItemOutline.h"
#include "app/screens/uninstall/ApplicationUninstallItemOutlineModel.h"
#include "app/screens/uninstall/ApplicationUninstallPage.h"
#include "app/screens/uninstall/ResidualFilesPanel.h"
#include "app/store/HelperClientFactory.h"
#include "app/store/VelmarStore.h"
#include "tests/app/store/driver/StoreDriverSupport.h"

namespace {

using namespace velmar;
using namespace velmar::app;
namespace fs = std::filesystem;
using driver::printLine;
using Shown = ApplicationListStates::Shown;
using Model = ApplicationUninstallItemOutlineModel;

// Reveals by printing; opens nothing.
struct PrintingLaunch final : EntryLaunchServing {
    QCoro::Task<Expected<void, EntryLaunchError>> launchApplication(ApplicationLaunchRequest) override {
        co_return unexpected(EntryLaunchError::failedToOpen);
    }
    void revealInFinder(const fs::path& url) override { printLine("revealed " + url.string()); }
};

int fail(const std::string& text) {
    printLine("error " + text);
    return 1;
}

bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60000); }

void click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center()); }

const char* stateName(Shown shown) {
    switch (shown) {
        case Shown::loading: return "loading";
        case Shown::timedOut: return "timedOut";
        case Shown::empty: return "empty";
        case Shown::noResults: return "noResults";
        case Shown::list: return "loaded";
    }
    return "?";
}

// Prints each state the list area passes through until `until` is seen. Each change is
// heard as it happens: a state that lasts one turn of the loop (a time-out the scan's own
// answer soon replaces) is seen however late the poll comes under load.
bool followStates(ApplicationUninstallPage& page, Shown until) {
    std::optional<Shown> last;
    bool seen = false;
    auto note = [&] {
        auto now = page.listStates().shown();
        if (now != last) printLine(std::string("state ") + stateName(now));
        last = now;
        seen = seen || now == until;
    };
    auto changes = QObject::connect(&page.listStates(), &QStackedWidget::currentChanged, note);
    note();
    const bool reached = waitFor([&] {
        note();
        return seen;
    });
    QObject::disconnect(changes);
    return reached;
}

void pressBox(ApplicationUninstallItemOutline& outline, const QModelIndex& index) {
    QStyleOptionViewItem option;
    option.initFrom(&outline);
    option.rect = outline.visualRect(index);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    auto box = outline.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &outline);
    QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, box.center());
}

int checkedCount(const Model& model, int group) {
    int count = 0;
    for (int row = 0; row < model.rowCount(model.index(group, 0)); ++row)
        count += model.index(row, 0, model.index(group, 0)).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    return count;
}

int uninstall(ApplicationUninstallPage& page, VelmarStore& store, const std::string& applicationPath, const fs::path& swap) {
    auto* search = page.findChild<QLineEdit*>(QStringLiteral("applicationUninstall.searchField"));
    QTest::keyClicks(search, QStringLiteral("Oth"));
    printLine("search Oth " + std::to_string(page.listStates().list().shownCount()));
    search->clear();
    const auto& candidates = store.uninstall().applicationUninstallCandidates();
    auto candidate = std::ranges::find(candidates, applicationPath, &InstalledApplicationCandidate::applicationPath);
    if (candidate == candidates.end()) return fail("not listed");
    auto* inspect = page.findChild<QPushButton*>(QStringLiteral("applicationUninstall.inspect.") + QString::fromStdString(candidate->id.text()));
    if (!inspect) return fail("no row");
    click(inspect);
    if (!waitFor([&] { return page.confirmationSheet() || page.errorBanner().isVisible(); }) || !page.confirmationSheet())
        return fail(store.uninstall().applicationUninstallErrorMessage().value_or("no sheet"));
    QPointer<ApplicationUninstallConfirmationSheet> sheet = page.confirmationSheet();
    auto* outline = sheet->outline();
    if (!outline) return fail("no outline");
    auto& model = outline->outlineModel();
    for (int group = 0; group < model.groupCount(); ++group)
        for (int row = 0; row < model.rowCount(model.index(group, 0)); ++row) {
            auto parent = model.index(group, 0);
            auto risk = model.index(row, Model::riskColumn, parent).data().toString();
            printLine("item " + model.index(group, 0).data(Model::identifierRole).toString().toStdString() + " " +
                      model.index(row, Model::kindColumn, parent).data().toString().toStdString() + " " +
                      model.index(row, Model::sizeColumn, parent).data().toString().toStdString() + " " +
                      (risk.isEmpty() ? std::string("-") : risk.toStdString()) + " " +
                      (model.index(row, 0, parent).data(Qt::CheckStateRole).toInt() == Qt::Checked ? "1" : "0"));
        }
    pressBox(*outline, model.index(0, 0));
    printLine("family " + std::to_string(checkedCount(model, 0)));
    pressBox(*outline, model.index(0, 0));
    printLine("family " + std::to_string(checkedCount(model, 0)));

    // A new folder in place of one the plan names: the daemon leaves it.
    if (!swap.empty()) {
        fs::rename(swap, swap.string() + ".moved");
        fs::create_directories(swap);
    }

    auto* permanent = sheet->findChild<QPushButton*>(QStringLiteral("applicationUninstall.permanent"));
    if (!permanent->isEnabled()) return fail("cannot remove");
    click(permanent);
    if (!sheet->confirmationAlert()) return fail("no confirmation");
    bool progress = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!sheet) return;
        auto* row = sheet->findChild<QWidget*>(QStringLiteral("applicationUninstall.executingProgress"));
        progress = progress || (row && row->isVisibleTo(sheet));
    });
    watch.start(1);
    click(sheet->confirmationAlert()->findChild<QPushButton*>(QStringLiteral("applicationUninstall.permanentConfirm")));
    if (!waitFor([&] { return sheet.isNull() || !store.uninstall().isExecutingApplicationUninstall(); })) return fail("stuck");
    watch.stop();
    if (progress) printLine("progress");
    if (sheet) return fail(store.uninstall().applicationUninstallErrorMessage().value_or("the sheet stayed"));
    auto& panel = page.residualPanel();
    if (!waitFor([&] { return panel.isVisibleTo(&page); })) return fail("no residual panel");
    for (auto* label : panel.findChildren<QLabel*>())
        if (label->objectName().startsWith(QStringLiteral("applicationUninstall.residualPath.")))
            printLine("residual " + label->text().toStdString());
    for (auto* reveal : panel.findChildren<QPushButton*>())
        if (reveal->objectName().startsWith(QStringLiteral("applicationUninstall.residualReveal."))) click(reveal);
    return 0;
}

int drop(ApplicationUninstallPage& page, VelmarStore& store, const std::string& applicationPath) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(applicationPath))});
    auto& zone = page.dropZone();
    QDragEnterEvent enter(zone.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &enter);
    if (page.dropOverlay().isVisible()) printLine("overlay");
    QDropEvent dropped(QPointF(zone.rect().center()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&zone, &dropped);
    if (!waitFor([&] { return page.confirmationSheet() || page.errorBanner().isVisible(); }) || !page.confirmationSheet())
        return fail(store.uninstall().applicationUninstallErrorMessage().value_or("no sheet"));
    printLine("inspected " + page.confirmationSheet()->currentInspection().application.applicationPath);
    page.confirmationSheet()->reject();
    return 0;
}

int run(const std::string& mode, const fs::path& stateFile, const std::string& applicationPath, const fs::path& swap) {
    auto systemPaths = SystemPaths::fromEnvironment();
    StoreServices services;
    services.repository = std::make_shared<JSONWorkspaceRepository>(stateFile);
    services.discoveryService = std::make_shared<driver::NoDiscovery>();
    services.requiredHelperBuild = 1;
    services.helperClient = makeDefaultHelperClient(systemPaths);
    services.entryLaunchService = std::make_shared<PrintingLaunch>();
    auto folders = mode == "empty" ? std::vector<fs::path>{}
                                   : InstalledApplicationCatalogService::defaultApplicationDirectories(systemPaths);
    services.installedApplicationCatalog = std::make_shared<InstalledApplicationCatalogService>(
        folders, std::make_shared<BundleApplicationMetadataReader>(false), CatalogExclusions::standard(systemPaths));
    VelmarStore store(std::move(services));
    if (!QCoro::waitFor(driver::acceptDaemon(store))) return 1;
    if (mode == "timeout") store.uninstall().setApplicationUninstallCandidateLoadTimeout(std::chrono::milliseconds(0));

    ApplicationUninstallPage page(store, std::make_shared<ApplicationUninstallIconCache>());
    page.resize(1000, 720);
    page.show();
    if (mode == "empty") return followStates(page, Shown::empty) ? (printLine("ok"), 0) : fail("not empty");
    if (mode == "timeout" && !followStates(page, Shown::timedOut)) return fail("no time-out");
    if (!followStates(page, Shown::list)) return fail("the list did not load");
    printLine("listed " + std::to_string(page.listStates().list().shownCount()));
    int status = 2;
    if (mode == "uninstall")
        status = uninstall(page, store, applicationPath, swap);
    else if (mode == "drop")
        status = drop(page, store, applicationPath);
    else if (mode == "timeout")
        status = 0;
    if (status == 0) printLine("ok");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: driver uninstall|drop|timeout|empty STATE_FILE [APP_PATH [SWAP_PATH]]\n");
        return 2;
    }
    return run(argv[1], argv[2], argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "");
}
