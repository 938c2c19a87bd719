// Uninstalls an application through the store against the daemon of the system root named by
// VELMAR_SYSTEM_ROOT, for the tests that need a signed client running as an ordinary user.
// The store keeps its state in STATE_FILE, so one run can take up what another left.
//
//   driver uninstall STATE_FILE APP_PATH [KIND…]  lists the installed applications, inspects the
//                                                 one at APP_PATH, deselects the items of the
//                                                 KINDs given (or of the paths, those that begin
//                                                 with "/"), quits it and executes the plan
//   driver kill STATE_FILE APP_PATH               the same, and dies (SIGKILL) once the daemon has
//                                                 removed it, before the store saves that
//   driver resume STATE_FILE                      starts the store, which settles a recorded uninstall
//
// A desktop program's package goes through the package-management service on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS names a test's own).
//
// Prints "candidate NAME BYTES|-" per listed application, "package NAME SYSTEM KIB|-" after
// one that came with a package, "scan LOADSTATE MAXGAP_MS", "item KIND
// PATH 0|1" per plan item (1: selected), "running 0|1", "recorded" when a save holds the
// uninstall's record, "outcome ok" or "outcome failed TEXT", and "pending 0|1" at the end.

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <string>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "app/catalog/ApplicationMetadataReader.h"
#include "app/catalog/InstalledApplicationCatalog.h"
#include "app/desktop/FlatpakPackageRemoval.h"
#include "app/desktop/PackageKitPackageRemoval.h"
#include "app/desktop/SystemPackageRemoval.h"
#include "app/helperclient/DefaultHelperClient.h"
#include "app/helperclient/SocketHelperTransport.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/store/VelmarStore.h"
#include "tests/app/store/driver/StoreDriverSupport.h"

namespace {

using namespace velmar;
using namespace velmar::app;
using driver::printLine;

// The state file; tells when a save holds the uninstall's record and, for "kill", dies when
// the store would write what the daemon removed.
class RecordingRepository final : public WorkspaceRepository {
public:
    RecordingRepository(std::filesystem::path file, bool dies) : file_(std::move(file)), dies_(dies) {}
    Expected<std::optional<PersistedStateV5>, WorkspaceRepositoryError> load() override { return file_.load(); }
    Expected<void, WorkspaceSaveError> save(const PersistedStateV5& state) override {
        // The daemon has answered; the store's settlement is not written.
        if (dies_ && recorded_ && !state.pendingApplicationUninstall) ::kill(::getpid(), SIGKILL);
        auto saved = file_.save(state);
        if (saved && state.pendingApplicationUninstall) {
            recorded_ = true;
            printLine("recorded");
        }
        return saved;
    }
    Expected<std::optional<std::filesystem::path>> quarantineCorruptFile() override {
        return file_.quarantineCorruptFile();
    }

private:
    JSONWorkspaceRepository file_;
    bool dies_;
    bool recorded_ = false;
};

const char* loadStateName(ApplicationUninstallCandidateLoadState state) {
    switch (state) {
        case ApplicationUninstallCandidateLoadState::idle: return "idle";
        case ApplicationUninstallCandidateLoadState::loading: return "loading";
        case ApplicationUninstallCandidateLoadState::loaded: return "loaded";
        case ApplicationUninstallCandidateLoadState::timedOut: return "timedOut";
    }
    return "?";
}

// Lists the candidates with their sizes while a timer measures the longest the main thread was kept from it.
QCoro::Task<> listCandidates(ApplicationUninstallStore& uninstall) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longest = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticks.start(5);
    co_await uninstall.loadApplicationUninstallCandidates();
    while (uninstall.isCalculatingApplicationUninstallCandidateSizes()) co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    ticks.stop();
    for (const auto& candidate : uninstall.applicationUninstallCandidates()) {
        printLine("candidate " + candidate.name + " " +
                  (candidate.byteCount ? std::to_string(*candidate.byteCount) : std::string("-")));
        if (const auto& package = candidate.origin.package)
            printLine("package " + package->name + " " + package->system + " " +
                      (package->installedKiB ? std::to_string(*package->installedKiB) : std::string("-")));
    }
    printLine(std::string("scan ") + loadStateName(uninstall.applicationUninstallCandidateLoadState()) + " " +
              std::to_string(longest));
}

QCoro::Task<int> uninstallApplication(ApplicationUninstallStore& uninstall, std::string applicationPath,
                                      std::vector<std::string> deselectedKinds) {
    co_await listCandidates(uninstall);
    const auto& candidates = uninstall.applicationUninstallCandidates();
    auto candidate = std::ranges::find(candidates, applicationPath, &InstalledApplicationCandidate::applicationPath);
    if (candidate == candidates.end()) co_return 3;
    if (!co_await uninstall.selectApplicationUninstallCandidate(candidate->id)) {
        printLine("outcome failed " + uninstall.applicationUninstallErrorMessage().value_or(""));
        co_return 0;
    }
    const auto& plan = *uninstall.applicationUninstallInspection();
    for (const auto& item : plan.items) {
        auto kind = std::string(protocol::WireNames<ApplicationUninstallItemKind>::names[std::size_t(item.kind)]);
        if (std::ranges::find(deselectedKinds, kind) != deselectedKinds.end() ||
            std::ranges::find(deselectedKinds, item.path) != deselectedKinds.end())
            uninstall.setApplicationUninstallItemSelection(item.id, false);
    }
    for (const auto& item : plan.items) {
        auto kind = std::string(protocol::WireNames<ApplicationUninstallItemKind>::names[std::size_t(item.kind)]);
        printLine("item " + kind + " " + item.path + " " +
                  (uninstall.selectedApplicationUninstallItemIDs().contains(item.id) ? "1" : "0"));
    }
    printLine(std::string("running ") + (plan.isApplicationRunning ? "1" : "0"));
    // What the package system says the removal takes, as the confirmation shows it.
    if (candidate->origin.package) {
        for (int wait = 0; wait < 500; ++wait) {
            const auto& set = uninstall.applicationUninstallPackageSet();
            if (set && set->isTold) break;
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        }
        std::string packages = "packages";
        if (const auto& set = uninstall.applicationUninstallPackageSet())
            for (const auto& name : set->packages) packages += " " + name;
        printLine(packages);
    }
    if (co_await uninstall.executeApplicationUninstall())
        printLine("outcome ok");
    else
        printLine("outcome failed " + uninstall.applicationUninstallErrorMessage().value_or(""));
    co_return 0;
}

QCoro::Task<int> drive(std::shared_ptr<DefaultHelperClient> client, std::string mode, std::filesystem::path stateFile,
                       std::string applicationPath, std::vector<std::string> deselectedKinds) {
    auto systemPaths = SystemPaths::fromEnvironment();
    StoreServices services;
    services.repository = std::make_shared<RecordingRepository>(stateFile, mode == "kill");
    services.discoveryService = std::make_shared<driver::NoDiscovery>();
    services.requiredHelperBuild = 1;
    services.helperClient = client;
    // Connected by its address: this program runs set-group-ID, and the D-Bus library then
    // reads no bus address from the environment.
    auto busAddress = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    services.packageRemoval = std::make_shared<SystemPackageRemoval>(std::make_shared<PackageKitPackageRemoval>(busAddress),
                                                                     std::make_shared<FlatpakPackageRemoval>());
    services.installedApplicationCatalog = std::make_shared<InstalledApplicationCatalogService>(
        InstalledApplicationCatalogService::defaultApplicationDirectories(systemPaths),
        std::make_shared<BundleApplicationMetadataReader>(false), CatalogExclusions::standard(systemPaths));
    VelmarStore store(std::move(services));
    // The start-up settles a recorded uninstall before it validates the daemon.
    if (!co_await driver::acceptDaemon(store, "outcome ")) co_return 1;
    int status = 0;
    if (mode == "resume")
        for (int wait = 0; wait < 500 && store.uninstall().pendingApplicationUninstall(); ++wait)
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    else status = co_await uninstallApplication(store.uninstall(), applicationPath, deselectedKinds);
    printLine(std::string("pending ") + (store.uninstall().pendingApplicationUninstall() ? "1" : "0"));
    co_return status;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 3 || (mode != "resume" && argc < 4)) {
        std::fprintf(stderr, "usage: driver uninstall|kill|resume STATE_FILE [APP_PATH [KIND…]]\n");
        return 2;
    }
    auto transport = SocketHelperTransport::forSystem(SystemPaths::fromEnvironment());
    auto client = std::make_shared<DefaultHelperClient>(*transport);
    std::vector<std::string> kinds(argv + std::min(argc, 4), argv + argc);
    return QCoro::waitFor(drive(client, mode, argv[2], argc > 3 ? argv[3] : "", kinds));
}
