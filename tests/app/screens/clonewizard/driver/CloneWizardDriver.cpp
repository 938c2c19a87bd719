// Drives the create-clone wizard with QTest against the daemon of the system root named by
// VELMAR_SYSTEM_ROOT, as a signed program run by an ordinary user. The store keeps its state
// in STATE_FILE and the agreement's acceptance beside it; its registered "Sample" is
// installed at SOURCE. The wizard is opened from the clone library:
//
//   driver create STATE_FILE NAME SOURCE   picks Sample in the catalogue, names it, gives it a star
//                                   badge and the last workspace, creates it
//   driver cancel STATE_FILE NAME SOURCE   the same, and presses Cancel once the copy runs
//
// Prints "step N" where the wizard stopped before creating, "agreement asked" when Create
// asked for it, "stages S…" (the creation's progress stages as the bar showed them),
// "card NAME" and "entries N" (the library's card, the workspace's entries) after a
// success, "error TEXT" and "code CODE" after a failure, then "ok".
#include <cstdio>
#include <map>
#include <string>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <qcoro/qcorotask.h>

#include "app/model/JSONWorkspaceRepository.h"
#include "app/screens/clonelibrary/CloneLibraryCard.h"
#include "app/screens/clonelibrary/CloneLibraryPage.h"
#include "app/kit/ApplicationPickerPopup.h"
#include "app/screens/clonewizard/ConfirmationStep.h"
#include "app/screens/clonewizard/CreateCloneWizard.h"
#include "app/screens/clonewizard/SourceApplicationStep.h"
#include "app/store/HelperClientFactory.h"
#include "app/store/VelmarStore.h"
#include "helper/protocol/WireJson.h"
#include "tests/app/store/driver/StoreDriverSupport.h"

namespace {

using namespace velmar;
using namespace velmar::app;
namespace fs = std::filesystem;
using driver::printLine;

// A registration is where its bookmark says; once chosen in the wizard it is found by its
// bundle identifier, as installed applications are.
struct BookmarkResolver final : ApplicationResolving {
    std::map<std::string, std::string> installed;  // bundle identifier to path
    Expected<ApplicationResolution> resolve(const ApplicationDescriptor& application) override {
        if (const auto* bookmark = std::get_if<ApplicationLocator::SecurityScopedBookmark>(&application.locator.value))
            return ApplicationResolution{textOf(bookmark->data)};
        if (auto found = installed.find(application.bundleIdentifier); found != installed.end())
            return ApplicationResolution{found->second};
        return failure("not installed");
    }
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

bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 120000); }

void printFailure(const CreateCloneWizard& wizard) {
    printLine("error " + wizard.state().errorMessage.value_or("(none)"));
    printLine("code " + wizard.state().feedbackErrorCode.value_or("(none)"));
}

bool chooseSample(CreateCloneWizard& wizard) {
    auto* step = named<SourceApplicationStep>(wizard, QStringLiteral("wizard.step.source"));
    if (!step || !click(named(wizard, QStringLiteral("wizard.sourceApplication")))) return false;
    auto* list = step->picker()->list();
    if (!waitFor([&] { return step->picker()->isVisible() && list->model()->rowCount() > 0; })) return false;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        auto index = list->model()->index(row, 0);
        if (index.data().toString() != QStringLiteral("Sample")) continue;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
        return waitFor([&] { return wizard.state().draft.sourceApplicationID.has_value(); });
    }
    return false;
}

int run(const std::string& mode, const fs::path& stateFile, const QString& name, const std::string& source) {
    auto client = makeDefaultHelperClient(SystemPaths::fromEnvironment());
    StoreServices services;
    services.repository = std::make_shared<JSONWorkspaceRepository>(stateFile);
    services.discoveryService = std::make_shared<driver::NoDiscovery>();
    auto resolver = std::make_shared<BookmarkResolver>();
    services.applicationResolver = resolver;
    services.helperClient = client;
    services.requiredHelperBuild = 1;
    services.cloneIconsFolder = stateFile.parent_path() / "CloneIcons";
    services.userDefaults = std::make_shared<QSettings>(
        QString::fromStdString((stateFile.parent_path() / "defaults.ini").string()), QSettings::IniFormat);
    VelmarStore store(std::move(services));
    if (!QCoro::waitFor(driver::acceptDaemon(store))) return 1;
    for (const auto& application : store.applications().availableApplications())
        resolver->installed[application.bundleIdentifier] = source;
    const auto workspaces = store.workspaces().workspaces();
    if (workspaces.empty()) return fail("the state holds no workspace");

    CreateCloneWizard wizard(store, CloneDraft{}, 1, CreateCloneCompletionBehavior::showCloneLibrary,
                             AnalyticsSource::cloneLibrary);
    wizard.show();
    if (!waitFor([&] { return !store.clones().isLoadingCloneSourceApplications(); })) return fail("no sources");
    if (!chooseSample(wizard)) return fail("Sample is not in the catalogue");
    if (!click(named(wizard, QStringLiteral("wizard.next")))) return fail("no next on step 1");
    auto* field = named<QLineEdit>(wizard, QStringLiteral("wizard.name"));
    field->selectAll();
    QTest::keyClicks(field, name);
    auto* workspace = named<QComboBox>(wizard, QStringLiteral("wizard.workspace"));
    workspace->setCurrentIndex(workspace->count() - 1);
    emit workspace->activated(workspace->count() - 1);
    click(named(wizard, QStringLiteral("clone.iconMode.badge")));
    click(named(wizard, QStringLiteral("clone.badgeKind.symbol")));
    click(named(wizard, QStringLiteral("clone.badgeSymbol.star.fill")));
    if (!click(named(wizard, QStringLiteral("wizard.next")))) return fail("no next on step 2");
    if (!waitFor([&] { return !wizard.state().isPreflighting; })) return fail("the preflight did not end");
    printLine("step " + std::to_string(wizard.state().step));
    if (wizard.state().step != 3) {
        printFailure(wizard);
        printLine("ok");
        return 0;
    }

    std::vector<std::string> stages;
    auto* confirmation = named<ConfirmationStep>(wizard, QStringLiteral("wizard.step.confirm"));
    QObject::connect(&wizard, &CreateCloneWizard::stateChanged, [&] {
        auto progress = wizard.creationProgress();
        if (!progress || !confirmation->progressBar()->isVisible()) return;
        auto stage = std::string(protocol::wireName(progress->stage));
        if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    });
    if (!click(named(wizard, QStringLiteral("wizard.create")))) return fail("no create");
    QApplication::processEvents();
    if (auto* alert = wizard.agreementAlert()) {
        printLine("agreement asked");
        click(named(*alert, QStringLiteral("wizard.agreementAlert.agree")));
    }
    if (mode == "cancel") {
        if (!waitFor([&] { return !stages.empty() && stages.back() == "copying"; })) return fail("no copy seen");
        if (!click(confirmation->cancelButton())) return fail("no cancel");
    }
    if (!waitFor([&] { return !wizard.isVisible() || !wizard.state().isCreating; })) return fail("the creation did not end");
    std::string seen = "stages";
    for (const auto& stage : stages) seen += " " + stage;
    printLine(seen);
    if (wizard.isVisible()) {
        printFailure(wizard);
        printLine("ok");
        return 0;
    }
    // The library and the chosen workspace show the new clone.
    CloneLibraryPage page(store);
    page.resize(1000, 700);
    page.show();
    for (const auto& clone : store.clones().clones())
        if (clone.name == name.toStdString() && page.card(clone.id)) printLine("card " + clone.name);
    auto chosen = store.workspaces().workspace(workspaces.back().id);
    printLine("entries " + std::to_string(chosen ? chosen->entries.size() : 0));
    printLine("ok");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: driver create|cancel STATE_FILE NAME SOURCE\n");
        return 2;
    }
    return run(argv[1], argv[2], QString::fromLocal8Bit(argv[3]), argv[4]);
}
