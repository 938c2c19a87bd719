// The create-clone wizard over 300 installed applications, each a bundle with its own
// 256-pixel icon, against a bare dialog of the same size, in the same run: the time from
// making the wizard to its first paint (target <= 100 ms), and the longest the main thread
// went without running its events while the applications' names and icons were listed and
// the picker's list was opened and painted with them (target <= 50 ms). Each run is a child
// process on the offscreen platform; the bundles are made once.
//
// Usage: clone_wizard_catalogue_bench [rounds]
//        clone_wizard_catalogue_bench --run wizard|bare FOLDER   (one child: "PAINT_MS GAP_MS")
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QListView>
#include <QRandomGenerator>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <qcoro/qcorotimer.h>

#include "app/catalog/BundleDisplayNameResolver.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/kit/ApplicationPickerPopup.h"
#include "app/screens/clonewizard/CreateCloneWizard.h"
#include "app/screens/clonewizard/SourceApplicationStep.h"
#include "app/store/ApplicationAccessService.h"
#include "app/store/VelmarStore.h"
#include "bench/support/AlternatingRounds.h"

using namespace velmar;
namespace stdfs = std::filesystem;

namespace {

// prepare writes this many bundles and FolderCatalog lists the same number, both building
// "Application N.app" and "com.example.applicationN" from the index. The two loops have to keep
// the same naming, or the wizard would be given paths with no bundle behind them.
constexpr int applicationCount = 300;

struct NoDiscovery final : app::CommonApplicationDiscovering {
    std::vector<app::PersistedApplicationRecord> discover(app::AppLanguage) override { return {}; }
};
struct NoInstalledApplications final : app::InstalledApplicationLocating {
    std::vector<stdfs::path> applicationURLs(const std::string&) const override { return {}; }
};

// The bundles under FOLDER/Applications, listed after a short scan as the real catalogue
// does off the main thread.
struct FolderCatalog final : app::InstalledApplicationCatalogServing {
    // Set by runOnce before the store is made; the listed paths are built from it.
    stdfs::path folder;
    // Builds the candidates from the index alone, without reading the disk, and ignores its
    // argument. Index 7 gives Applications/Application 7.app with the identifier
    // com.example.application7.
    QCoro::Task<std::vector<app::InstalledApplicationCandidate>> installedApplications(bool) override {
        std::vector<app::InstalledApplicationCandidate> found;
        for (int i = 0; i < applicationCount; ++i) {
            auto name = "Application " + std::to_string(i);
            found.push_back({Uuid::random(), (folder / "Applications" / (name + ".app")).string(), name, name,
                             "com.example.application" + std::to_string(i), "1.0", std::nullopt});
        }
        // Suspends the coroutine and gives the thread back to the event loop, so the list arrives
        // in a later turn and not inside the call that asked for it.
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        co_return found;
    }
    QCoro::Task<std::map<Uuid, std::uint64_t>> calculateSizes(std::vector<app::InstalledApplicationCandidate>) override {
        co_return {};
    }
    bool isApplicationPresent(const stdfs::path&, const std::string&) override { return true; }
};

// Notes when a watched widget gets its first paint event. A filter sees the event before the
// widget does, so the time marks the start of that paint and not its end.
class FirstPaint final : public QObject {
public:
    std::optional<qint64> at;
    // Not owned. It has to be set and started before the filter is installed, because the first
    // paint reads it.
    QElapsedTimer* clock = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Later paints leave the first time untouched, and the event still goes on to the widget.
        if (event->type() == QEvent::Paint && !at) at = clock->elapsed();
        return QObject::eventFilter(watched, event);
    }
};

// One measurement in a child process. The two whole milliseconds printed at the end are what
// runChild parses, and a non-zero return makes it discard the run.
int runOnce(int argc, char** argv, bool wizard, const stdfs::path& folder) {
    QApplication application(argc, argv);
    app::StoreServices services;
    services.repository = std::make_shared<app::JSONWorkspaceRepository>(folder / "state" / "state-v1.json");
    services.localization = std::make_shared<app::Localization>(app::Localization::standard());
    services.discoveryService = std::make_shared<NoDiscovery>();
    auto catalog = std::make_shared<FolderCatalog>();
    catalog->folder = folder;
    services.installedApplicationCatalog = catalog;
    // The chooser callback returns no paths, so no file dialog opens. The one object serves as
    // both the resolver and the access service below.
    auto access = std::make_shared<app::ApplicationAccessService>(
        [](const app::BundleChoice&) { return std::vector<stdfs::path>{}; },
        std::make_shared<app::BundleApplicationMetadataReader>(false), std::make_shared<NoInstalledApplications>());
    services.applicationResolver = access;
    services.applicationAccessService = access;
    // Names as the application reads them: each bundle's own.
    services.displayNameResolver =
        std::make_shared<app::BundleDisplayNameResolver>([] { return std::vector<std::string>{"en"}; });
    app::VelmarStore store(std::move(services));
    store.setAppLanguage(app::AppLanguage::english);

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    // With the ticker at 1 ms, the distance between two ticks shows how long the event loop was
    // held up. Ticks at 100, 101 and 143 ms give gaps of 1 and 42, and 42 is kept.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        auto now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    FirstPaint paint;
    paint.clock = &clock;
    // Started after the application and the store are ready, so the paint time covers only making,
    // showing and first painting the dialog.
    clock.start();
    std::unique_ptr<QDialog> dialog;
    if (wizard)
        dialog = std::make_unique<app::CreateCloneWizard>(store, app::CloneDraft{}, 1,
                                                          app::CreateCloneCompletionBehavior::showCloneLibrary,
                                                          app::AnalyticsSource::cloneLibrary);
    else
        dialog = std::make_unique<QDialog>();
    dialog->setFixedSize(720, 560);
    dialog->installEventFilter(&paint);
    dialog->show();
    while (!paint.at) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Gaps count from the first paint on. Without this reset the first tick would be measured from
    // zero and take in the dialog's whole construction.
    lastTick = clock.elapsed();
    ticker.start(1);
    // One timer for all the waits below: loading and the list's paint share a limit of 20 seconds,
    // and both kinds of run last at least 100 ms so that the ticker has time to fire.
    QElapsedTimer waiting;
    waiting.start();
    if (wizard) {
        // The names and icons arrive; then the list opens and paints its rows with them.
        while ((store.clones().isLoadingCloneSourceApplications() ||
                store.clones().cloneSourceApplications().size() < std::size_t(applicationCount)) &&
               waiting.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        auto* step = dialog->findChild<app::SourceApplicationStep*>();
        step->openPicker();
        FirstPaint listPaint;
        listPaint.clock = &clock;
        // An item view paints its rows on the viewport, so the filter goes there and not on the
        // list itself.
        step->picker()->list()->viewport()->installEventFilter(&listPaint);
        while (!listPaint.at && waiting.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (!listPaint.at) return 3;
        // Scrolling through the whole list draws every row's icon once.
        auto* list = step->picker()->list();
        // Steps of six rows, 50 stops for 300 rows. Running the events at each stop lets the
        // repaint and the ticker happen, so a slow icon shows up as a gap.
        for (int row = 0; row < list->model()->rowCount(); row += 6) {
            list->scrollTo(list->model()->index(row, 0));
            QCoreApplication::processEvents();
        }
    }
    while (waiting.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    std::printf("%lld %lld\n", static_cast<long long>(*paint.at), static_cast<long long>(longestGap));
    return 0;
}

// 300 bundles, each with an Info.plist naming its 256-pixel PNG icon.
bool prepare(const stdfs::path& folder) {
    // Only the folder is made. No state file is written, so the repository finds none there at
    // first.
    stdfs::create_directories(folder / "state");
    QImage picture(256, 256, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (int i = 0; i < applicationCount; ++i) {
        auto bundle = folder / "Applications" / ("Application " + std::to_string(i) + ".app");
        stdfs::create_directories(bundle / "Contents/Resources");
        std::ofstream(bundle / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << "<key>CFBundleIdentifier</key><string>com.example.application" << i << "</string>"
            << "<key>CFBundleName</key><string>Application " << i << "</string>"
            << "<key>CFBundleIconFile</key><string>AppIcon.png</string></dict></plist>\n";
        for (int y = 0; y < 256; ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            // Random pixels hardly compress as PNG and differ from bundle to bundle, so each icon
            // has to be read and decoded at nearly full size.
            for (int x = 0; x < 256; ++x) line[x] = random->generate();
        }
        if (!picture.save(QString::fromStdString((bundle / "Contents/Resources/AppIcon.png").string()), "PNG")) return false;
    }
    return true;
}

struct Run {
    double paintSeconds = 0;
    double gapSeconds = 0;
};

// Starts this same program for one measurement and blocks until it ends. No value comes back if it
// can't start, exits with anything but 0 or prints fewer than two numbers.
std::optional<Run> runChild(const std::string& self, const char* mode, const stdfs::path& folder) {
    auto command = self + " --run " + mode + " '" + folder.string() + "'";
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) return std::nullopt;
    long long paint = -1, gap = -1;
    int read = std::fscanf(child, "%lld %lld", &paint, &gap);
    // pclose stands first so that the child is waited for even when its output could not be read.
    if (::pclose(child) != 0 || read != 2) return std::nullopt;
    // The child prints milliseconds and the rounds work in seconds: 85 becomes 0.085.
    return Run{paint / 1000.0, gap / 1000.0};
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Has to come before the folder is made, since a child works in the one its parent passes. Any
    // mode other than "wizard" runs the bare dialog.
    if (argc > 3 && std::strcmp(argv[1], "--run") == 0) return runOnce(argc, argv, std::strcmp(argv[2], "wizard") == 0, argv[3]);

    // Text that is not a number reads as 0 and is raised to one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    char pattern[] = "/tmp/velmar-wizard-catalogue-XXXXXX";
    // mkdtemp writes the final name into pattern, so folder can be taken from it only afterwards.
    if (!::mkdtemp(pattern)) return 1;
    const stdfs::path folder = pattern;
    {
        // Qt keeps a reference to this count, so it is declared before the application. The block
        // ends both before the first child is timed.
        int fakeArgc = 1;
        QApplication images(fakeArgc, argv);
        if (!prepare(folder)) return 1;
    }
    const std::string self = stdfs::read_symlink("/proc/self/exe").string();
    // The gaps keep the worst of all rounds while the paint time is judged by its median, so a
    // single slow round is enough to miss the gap target.
    double longestGap = 0, longestBareGap = 0;
    std::vector<double> paints;
    bench::printMachine();
    auto summary = bench::compareInRounds(
        static_cast<std::size_t>(rounds),
        [&]() -> std::optional<double> {
            auto run = runChild(self, "wizard", folder);
            if (!run) return std::nullopt;
            longestGap = std::max(longestGap, run->gapSeconds);
            paints.push_back(run->paintSeconds);
            return run->paintSeconds;
        },
        [&]() -> std::optional<double> {
            auto run = runChild(self, "bare", folder);
            if (!run) return std::nullopt;
            longestBareGap = std::max(longestBareGap, run->gapSeconds);
            return run->paintSeconds;
        });
    // Removed before the summary is checked, so a failed run leaves no bundles behind either.
    stdfs::remove_all(folder);
    if (!summary) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    bool paintMet = summary->subjectMedian <= 0.100;
    std::printf("wizard first paint with %d applications: %.1f ms median (target <= 100 ms: %s); bare dialog %.1f ms\n",
                applicationCount, summary->subjectMedian * 1000, paintMet ? "met" : "missed", summary->baselineMedian * 1000);
    bench::printRatio("wizard first paint vs bare dialog", *summary, std::nullopt);
    bool gapMet = longestGap <= 0.050;
    std::printf("longest main-thread gap while names and icons load and the list paints: %.1f ms (target <= 50 ms: %s); "
                "bare dialog: %.1f ms\n",
                longestGap * 1000, gapMet ? "met" : "missed", longestBareGap * 1000);
    // Only the two absolute targets decide the exit code; the ratio to the bare dialog is printed
    // without a limit.
    return paintMet && gapMet ? 0 : 1;
}
