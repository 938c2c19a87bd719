// The Applications page: the time from the publication of 500 candidates to the list's first
// paint (target <= 100 ms) and the longest the main thread went without its events while
// their icons (512-pixel PNG files in real bundles) were read and the list scrolled through
// (target <= 50 ms); and the time from a published plan of 2,000 items to its confirmation
// sheet painted (target <= 100 ms). Medians over rounds, on the offscreen platform.
//
// Usage: uninstall_screen_bench [rounds]
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "app/model/JSONWorkspaceRepository.h"
#include "app/screens/uninstall/ApplicationCandidateList.h"
#include "app/screens/uninstall/ApplicationListStates.h"
#include "app/screens/uninstall/ApplicationUninstallConfirmationSheet.h"
#include "app/screens/uninstall/ApplicationUninstallIconCache.h"
#include "app/screens/uninstall/ApplicationUninstallPage.h"
#include "app/store/VelmarStore.h"

using namespace velmar;
namespace stdfs = std::filesystem;

namespace {

// The final report spells out "500 candidates" and "2,000 items" in its text, so a change to
// either constant needs the same change there.
constexpr int candidateCount = 500;
constexpr int planItemCount = 2000;

// Finds no applications whatever the machine has installed, so the store's contents don't depend
// on where the benchmark runs.
struct NoDiscovery final : app::CommonApplicationDiscovering {
    std::vector<app::PersistedApplicationRecord> discover(app::AppLanguage) override { return {}; }
};

// Answers the scan with the prepared bundles, once it is told to.
struct PreparedCatalog final : app::InstalledApplicationCatalogServing {
    std::vector<app::InstalledApplicationCandidate> candidates;
    // Lets runList hold the scan back until its page is in the loading state and its handlers are
    // connected; runPlan sets it from the start.
    bool release = false;
    // The wait is a suspended coroutine that looks at `release` again after each sleep, so the
    // main thread goes on handling events meanwhile.
    QCoro::Task<std::vector<app::InstalledApplicationCandidate>> installedApplications(bool) override {
        while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        auto list = candidates;
        co_return list;
    }
    QCoro::Task<std::map<Uuid, std::uint64_t>> calculateSizes(std::vector<app::InstalledApplicationCandidate>) override {
        co_return std::map<Uuid, std::uint64_t>{};
    }
    // True without a look at the disk: the plan in runPlan names an application that this
    // benchmark never creates.
    bool isApplicationPresent(const stdfs::path&, const std::string&) override { return true; }
};

// Notes the first paint of the watched widget after `armed`.
class FirstPaint final : public QObject {
public:
    std::optional<qint64> at;
    bool armed = false;
    // Not owned. It must be set before `armed`, because the filter reads it without a check.
    QElapsedTimer* clock = nullptr;
    // A filter sees the event before the widget does, so the time noted is when painting begins,
    // not when it ends. The base call lets the event through and the widget still paints.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed && event->type() == QEvent::Paint && !at) at = clock->elapsed();
        return QObject::eventFilter(watched, event);
    }
};

// Writes the bundles once for all rounds. Each plist names icon.png, the file saved under
// Contents/Resources, and its identifier matches the one in the candidate.
std::vector<app::InstalledApplicationCandidate> prepareBundles(const stdfs::path& folder) {
    std::vector<app::InstalledApplicationCandidate> candidates;
    QImage picture(512, 512, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (int i = 0; i < candidateCount; ++i) {
        auto bundle = folder / ("Application " + std::to_string(i) + ".app");
        stdfs::create_directories(bundle / "Contents/Resources");
        std::ofstream(bundle / "Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>CFBundleIdentifier</key><string>com.example.app"
            << i << "</string><key>CFBundleIconFile</key><string>icon.png</string></dict></plist>\n";
        // Random pixels hardly compress, so each PNG stays near its raw 512 * 512 * 3 bytes, or
        // 768 KiB, and costs real reading and decoding. Every pixel is overwritten for each
        // bundle, which is why one image can be reused.
        for (int y = 0; y < 512; ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < 512; ++x) line[x] = random->generate();
        }
        picture.save(QString::fromStdString((bundle / "Contents/Resources/icon.png").string()), "PNG");
        candidates.push_back({Uuid::random(), bundle.string(), "Application " + std::to_string(i), "",
                              "com.example.app" + std::to_string(i), "1.0", std::uint64_t(1000000) * (i + 1)});
    }
    return candidates;
}

// Each run passes a new temporary folder, so the repository's state file doesn't exist yet and no
// state carries over between rounds.
app::StoreServices services(const stdfs::path& folder, std::shared_ptr<PreparedCatalog> catalog) {
    app::StoreServices made;
    made.repository = std::make_shared<app::JSONWorkspaceRepository>(folder / "state-v1.json");
    made.localization = std::make_shared<app::Localization>(app::Localization::standard());
    made.discoveryService = std::make_shared<NoDiscovery>();
    made.installedApplicationCatalog = std::move(catalog);
    return made;
}

// Both times are in milliseconds: `paint` runs from the candidates' signal to the first paint,
// `gap` is the longest interval between ticks.
struct ListRun {
    qint64 paint = 0;
    qint64 gap = 0;
    int iconsRead = 0;
};

// With `icons` false the tiles get no pictures: the same list and scrolling, as a baseline of
// what the machine's load alone costs.
std::optional<ListRun> runList(const std::vector<app::InstalledApplicationCandidate>& candidates, bool icons) {
    auto catalog = std::make_shared<PreparedCatalog>();
    catalog->candidates = candidates;
    // Declared before the store so that the folder is removed only after the store is destroyed.
    QTemporaryDir state;
    app::VelmarStore store(services(state.path().toStdString(), catalog));
    auto cache = icons ? std::make_shared<app::ApplicationUninstallIconCache>()
                       : std::make_shared<app::ApplicationUninstallIconCache>([](const QString&) { return QImage(); });
    app::ApplicationUninstallPage page(store, cache);
    page.resize(1000, 760);
    page.show();
    QElapsedTimer clock;
    clock.start();
    FirstPaint paint;
    paint.clock = &clock;
    auto& list = page.listStates().list();
    // A scroll area paints its contents on its viewport, so the filter goes there and not on the
    // list itself.
    list.viewport()->installEventFilter(&paint);
    while (page.listStates().shown() != app::ApplicationListStates::Shown::loading) QCoreApplication::processEvents();
    // Lets the loading state's outstanding events run before the scan is released, so they aren't
    // counted in the measured time.
    QCoreApplication::processEvents();

    qint64 published = -1;
    // Only the first signal sets the start time. Arming here makes the filter pass over paints of
    // the list from before the candidates were there.
    QObject::connect(&store.uninstall(), &app::ApplicationUninstallStore::applicationUninstallCandidatesChanged, [&] {
        if (published < 0) published = clock.elapsed();
        paint.armed = true;
    });
    qint64 lastTick = 0, longestGap = 0;
    QTimer ticker;
    // A tick can run only when the main thread gets back to its events, so a blocked thread shows
    // as a long interval: ticks at 100, 101 and 143 ms give a gap of 42.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        auto now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    catalog->release = true;
    while (!paint.at && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (!paint.at) return std::nullopt;
    // Icons arrive while the list is scrolled through a page at a time, as a user would.
    lastTick = clock.elapsed();
    // Started only after the first paint, with `lastTick` just reset, so the gap covers icon
    // loading and scrolling but not the building of the list.
    ticker.start(1);
    QElapsedTimer scrolling;
    scrolling.start();
    auto* bar = list.verticalScrollBar();
    while (clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // Moves at most one page in about 16 ms, leaving the event loop time to paint and take in
        // icons between steps.
        if (scrolling.elapsed() > 16 && bar->value() < bar->maximum()) {
            bar->setValue(bar->value() + bar->pageStep());
            scrolling.restart();
        }
        // Both conditions are needed: the pending count can fall to zero before the last rows have
        // been scrolled into view.
        if (bar->value() >= bar->maximum() && cache->pendingCount() == 0) break;
    }
    ticker.stop();
    return ListRun{*paint.at - published, longestGap, cache->loaderCallCount()};
}

std::optional<qint64> runPlan() {
    auto catalog = std::make_shared<PreparedCatalog>();
    catalog->release = true;
    QTemporaryDir state;
    app::VelmarStore store(services(state.path().toStdString(), catalog));
    protocol::InspectApplicationUninstallResponse plan;
    plan.planID = Uuid::random();
    plan.application = {"com.example.big", "Big", "1.0", "/Applications/Big.app"};
    plan.expiresAt = Timestamp{4.0e9};
    app::ApplicationUninstallSelection selection{protocol::applicationItemID};
    plan.items.push_back({protocol::applicationItemID, app::ApplicationUninstallItemKind::application, "/Applications/Big.app"});
    const app::ApplicationUninstallItemKind kinds[] = {app::ApplicationUninstallItemKind::cache, app::ApplicationUninstallItemKind::log,
                                                       app::ApplicationUninstallItemKind::preference,
                                                       app::ApplicationUninstallItemKind::groupContainer};
    // Starts at 1 because the application itself is already in the plan: 1 + 1,999 makes 2,000
    // items.
    for (int i = 1; i < planItemCount; ++i) {
        app::ApplicationUninstallPlanItem item{Uuid::random().text(), kinds[i % 4],
                                               "/home/ann/Library/Caches/com.example.big/item" + std::to_string(i)};
        // Leaves out the group containers, kinds[3]. That is i = 3, 7, ... 1999, or 500 items, so
        // 1,499 of these and the application are selected.
        item.isSelectedByDefault = i % 4 != 3;
        item.byteCount = std::uint64_t(1000) * i;
        item.sizeState = protocol::ApplicationUninstallItemSizeState::available;
        if (item.isSelectedByDefault) selection.insert(item.id);
        plan.items.push_back(item);
    }
    // Done before the clock starts, so storing the plan isn't timed. The sheet below dereferences
    // this inspection, so it has to be set first.
    store.uninstall().setApplicationUninstallInspection(plan, selection);
    app::ApplicationUninstallIconCache icons;
    QElapsedTimer clock;
    clock.start();
    FirstPaint paint;
    paint.clock = &clock;
    paint.armed = true;
    // Built after the clock starts, so making its rows counts towards the result as well as
    // showing them.
    app::ApplicationUninstallConfirmationSheet sheet(store, icons, *store.uninstall().applicationUninstallInspection());
    sheet.installEventFilter(&paint);
    sheet.show();
    while (!paint.at && clock.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    // The outline's own rows painted too.
    QCoreApplication::processEvents();
    // The result is this later time, after the extra pass over the events; `paint.at` only tells
    // whether the sheet was painted at all.
    auto opened = clock.elapsed();
    return paint.at ? std::optional(opened) : std::nullopt;
}

// Needs at least one value. An even count gives the upper of the middle two: 10, 20, 30, 40 gives
// 30.
qint64 median(std::vector<qint64> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Exits with 0 when the targets are met, 1 when a run didn't finish and 2 when a target was
// missed.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The platform variable has to be set before this, since Qt picks its platform plugin while
    // constructing the application.
    QApplication application(argc, argv);
    // Text that isn't a number reads as 0 and is raised to one round, so the medians always have a
    // value.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir folder;
    auto candidates = prepareBundles(folder.path().toStdString());
    std::vector<qint64> paints, gaps, baselineGaps, sheets;
    int iconsRead = 0;
    for (int round = 0; round < rounds; ++round) {
        auto list = runList(candidates, true);
        auto baseline = runList(candidates, false);
        auto sheet = runPlan();
        if (!list || !baseline || !sheet) {
            std::fprintf(stderr, "round %d did not finish\n", round);
            return 1;
        }
        paints.push_back(list->paint);
        gaps.push_back(list->gap);
        baselineGaps.push_back(baseline->gap);
        sheets.push_back(*sheet);
        iconsRead = list->iconsRead;
    }
    std::printf("500 candidates: first paint after publication %lld ms (target <= 100), longest main-thread gap while "
                "icons load %lld ms (target <= 50; %lld ms for the same list without pictures); plan of 2,000 items: sheet painted after %lld ms (target <= 100); "
                "medians of %d rounds; %d icons read per round\n",
                static_cast<long long>(median(paints)), static_cast<long long>(median(gaps)),
                static_cast<long long>(median(baselineGaps)),
                static_cast<long long>(median(sheets)), rounds, iconsRead);
    // The baseline gap is only printed, not judged. These limits are repeated in the report's text
    // and must change together with it.
    bool met = median(paints) <= 100 && median(gaps) <= 50 && median(sheets) <= 100;
    return met ? 0 : 2;
}
