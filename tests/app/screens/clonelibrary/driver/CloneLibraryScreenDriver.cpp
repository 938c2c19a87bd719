// Drives the clone library page with QTest against the daemon of the system root named by
// VELMAR_SYSTEM_ROOT, as a signed program run by an ordinary user. The store's state file
// and custom icons live in FOLDER; every mode validates the daemon, shows the page and works
// on its first clone's card:
//
//   driver delete FOLDER           delete from the card, through the confirmation
//   driver launch-delete FOLDER    launch from the card, then delete it while it runs,
//                                  answering the running-clone alert with quit and delete
//   driver rename FOLDER NAME      rename through the edit sheet
//   driver icon FOLDER PICTURE     a custom picture through the edit sheet, then a star badge
//   driver restore FOLDER          double-click the card's restore button of a missing clone
//
// Prints "request OPERATION" for every request sent to the daemon once the page is shown,
// "item KIND SIZE" for each row of a confirmation, "alert clone-running" when the running
// clone's alert comes, "card NAME" after a rename, "card STATUS LAUNCH" (the status pill's
// text, "launch-enabled" or "launch-disabled") after a launch or a restoration, then "ok" or
// "error TEXT".
#include <cstdio>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <qcoro/qcorotask.h>

#include "app/kit/StatusPill.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/screens/clonelibrary/CloneIconEditor.h"
#include "app/screens/clonelibrary/CloneLibraryCard.h"
#include "app/screens/clonelibrary/CloneLibraryPage.h"
#include "app/screens/clonelibrary/EditCloneSheet.h"
#include "app/store/ApplicationAccessService.h"
#include "app/store/HelperClientFactory.h"
#include "app/store/VelmarStore.h"
#include "tests/app/screens/clonelibrary/WindowDoubleClick.h"
#include "tests/app/store/driver/StoreDriverSupport.h"

namespace {

using namespace velmar;
using namespace velmar::app;
namespace fs = std::filesystem;
using driver::NoDiscovery;
using driver::printLine;

struct NoInstalledApplications final : InstalledApplicationLocating {
    std::vector<fs::path> applicationURLs(const std::string&) const override { return {}; }
};

// The daemon's client, printing each request's operation once the page is on screen.
class PrintingClient final : public HelperClient {
public:
    explicit PrintingClient(std::shared_ptr<HelperClient> client) : client_(std::move(client)) {}

    std::int64_t protocolVersion() const override { return client_->protocolVersion(); }
    bool offers(HelperOperation operation) const override { return client_->offers(operation); }
    QCoro::Task<HelperResult<Bytes>> exchange(HelperCall call) override {
        if (printing) printLine("request " + std::string(protocol::WireNames<HelperOperation>::names[std::size_t(call.operation)]));
        return client_->exchange(std::move(call));
    }

    bool printing = false;

private:
    std::shared_ptr<HelperClient> client_;
};

int fail(const std::string& text) {
    printLine("error " + text);
    return 1;
}

template <class T = QWidget>
T* named(const QObject& root, const QString& name) {
    return root.findChild<T*>(name);
}

bool click(QWidget* widget) {
    if (!widget || !widget->isEnabled()) return false;
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    return true;
}

bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 60000); }

int deleteClone(CloneLibraryPage& page, const QString& id, bool running) {
    if (!click(named(page, QStringLiteral("clone.delete.") + id))) return fail("no delete button");
    if (!waitFor([&] { return page.deletionSheet() || page.alert(); }) || !page.deletionSheet())
        return fail(page.alert() ? page.alert()->informativeText().toStdString() : "no confirmation");
    auto* sheet = page.deletionSheet();
    for (const auto& item : sheet->inspection().items) {
        auto* size = named<QLabel>(*sheet, QStringLiteral("cloneDeletion.item.size.") + QString::fromStdString(item.id));
        printLine("item " + std::string(CloneDeletionConfirmation::titleKey(item.kind).key) + " " +
                  (size ? size->text().toStdString() : "?"));
    }
    click(named(*sheet, QStringLiteral("cloneDeletion.delete")));
    if (running) {
        if (!waitFor([&] { return !page.deletionSheet() || sheet->alertBox(); }) || !page.deletionSheet())
            return fail("the running clone was deleted without asking");
        if (sheet->alertBox()->objectName() != QStringLiteral("cloneDeletion.alert.clone-running"))
            return fail(sheet->alertBox()->informativeText().toStdString());
        printLine("alert clone-running");
        click(named(*sheet->alertBox(), QStringLiteral("cloneDeletion.alert.terminateAndDelete")));
    }
    if (!waitFor([&] { return !page.deletionSheet() || sheet->alertBox(); }) || page.deletionSheet())
        return fail(sheet->alertBox() ? sheet->alertBox()->informativeText().toStdString() : "the sheet stayed");
    return 0;
}

EditCloneSheet* openEditSheet(CloneLibraryPage& page, const QString& id) {
    if (!click(named(page, QStringLiteral("clone.edit.") + id))) return nullptr;
    return page.editSheet();
}

int save(QPointer<EditCloneSheet> sheet) {
    click(named(*sheet, QStringLiteral("clone.edit.save")));
    if (!waitFor([&] { return sheet.isNull() || sheet->errorMessage(); }) || sheet)
        return fail(sheet && sheet->errorMessage() ? *sheet->errorMessage() : "the sheet stayed");
    return 0;
}

int rename(CloneLibraryPage& page, const QString& id, const QString& name) {
    QPointer<EditCloneSheet> sheet = openEditSheet(page, id);
    if (!sheet) return fail("no edit sheet");
    auto* field = named<QLineEdit>(*sheet, QStringLiteral("clone.edit.name"));
    field->selectAll();
    QTest::keyClicks(field, name);
    if (int failed = save(sheet)) return failed;
    QApplication::processEvents();
    auto* card = page.cards().front();
    printLine("card " + card->findChild<QLabel*>()->text().toStdString());
    return 0;
}

int changeIcon(CloneLibraryPage& page, const QString& id, const QString& picture) {
    QPointer<EditCloneSheet> sheet = openEditSheet(page, id);
    if (!sheet || !sheet->iconEditor()) return fail("no icon editor");
    sheet->iconEditor()->importPicture(picture);
    if (!waitFor([&] { return !sheet->iconEditor()->isImporting(); }) || sheet->draft().iconDraft.mode != CloneIconMode::custom)
        return fail("the picture was not taken");
    if (int failed = save(sheet)) return failed;
    printLine("saved custom");
    sheet = openEditSheet(page, id);
    if (!sheet || !sheet->iconEditor()) return fail("no icon editor");
    click(named(*sheet, QStringLiteral("clone.iconMode.badge")));
    click(named(*sheet, QStringLiteral("clone.badgeKind.symbol")));
    click(named(*sheet, QStringLiteral("clone.badgeSymbol.star.fill")));
    if (int failed = save(sheet)) return failed;
    printLine("saved badge");
    return 0;
}

// The card's status pill and whether its launch button can be pressed.
void printCard(CloneLibraryPage& page, const QString& id) {
    auto* status = named<StatusPill>(page, QStringLiteral("clone.status.") + id);
    auto* launch = named(page, QStringLiteral("clone.launch.") + id);
    printLine("card " + (status && status->isVisible() ? status->title().toStdString() : std::string("-")) +
              (launch && launch->isEnabled() ? " launch-enabled" : " launch-disabled"));
}

const CloneProfile* cloneOf(VelmarStore& store) {
    const auto& clones = store.clones().clones();
    return clones.empty() ? nullptr : &clones.front();
}

int launchAndDelete(CloneLibraryPage& page, const QString& id) {
    if (!click(named(page, QStringLiteral("clone.launch.") + id))) return fail("no launch button");
    if (!waitFor([&] { return cloneOf(page.store())->status != CloneStatus::launching; }) ||
        cloneOf(page.store())->status != CloneStatus::running)
        return fail("the clone did not start");
    QApplication::processEvents();
    printCard(page, id);
    return deleteClone(page, id, true);
}

int restore(CloneLibraryPage& page, const QString& id) {
    auto* button = named(page, QStringLiteral("clone.restore.") + id);
    if (!button || !button->isVisible() || !button->isEnabled()) return fail("no restore button");
    velmar::app::testing::doubleClickThroughWindow(*button);
    const auto cloneID = cloneOf(page.store())->id;
    if (!waitFor([&] { return !page.isRestoring(cloneID); })) return fail("the restoration did not end");
    if (page.alert()) return fail(page.alert()->informativeText().toStdString());
    QApplication::processEvents();
    printCard(page, id);
    return 0;
}

int run(std::string mode, fs::path folder, QString argument) {
    auto client = std::make_shared<PrintingClient>(makeDefaultHelperClient(SystemPaths::fromEnvironment()));
    StoreServices services;
    services.repository = std::make_shared<JSONWorkspaceRepository>(folder / "state-v1.json");
    services.discoveryService = std::make_shared<NoDiscovery>();
    auto access = std::make_shared<ApplicationAccessService>(
        [](const BundleChoice&) { return std::vector<fs::path>{}; }, std::make_shared<BundleApplicationMetadataReader>(false),
        std::make_shared<NoInstalledApplications>());
    services.applicationResolver = access;
    services.applicationAccessService = access;
    services.helperClient = client;
    services.requiredHelperBuild = 1;
    services.cloneIconsFolder = folder / "CloneIcons";
    VelmarStore store(std::move(services));
    if (!QCoro::waitFor(driver::acceptDaemon(store))) return 1;
    if (store.clones().clones().empty()) return fail("the state holds no clone");

    CloneLibraryPage page(store);
    page.resize(1000, 700);
    page.show();
    if (!waitFor([&] { return page.isVisible() && !page.isRefreshingInventory(); })) return fail("the page did not settle");
    const auto id = QString::fromStdString(store.clones().clones().front().shortID);
    client->printing = true;
    int status = 2;
    if (mode == "delete")
        status = deleteClone(page, id, false);
    else if (mode == "launch-delete")
        status = launchAndDelete(page, id);
    else if (mode == "restore")
        status = restore(page, id);
    else if (mode == "rename")
        status = rename(page, id, argument);
    else if (mode == "icon")
        status = changeIcon(page, id, argument);
    if (status == 0) printLine("ok");
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: driver delete|launch-delete|rename|icon|restore FOLDER [ARGUMENT]\n");
        return 2;
    }
    return run(argv[1], argv[2], argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString());
}
