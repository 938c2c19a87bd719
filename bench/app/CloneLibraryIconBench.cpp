// The clone library with 500 clones whose icons are custom pictures, against the same page
// with the plain placeholder icons, in the same run: the time from making the page to its
// first paint (median ratio over rounds, target <= 1.5x), and the longest the main thread
// went without running its events while the pictures were read (target <= 50 ms). Each run
// is a child process on the offscreen platform; the state file and the 512-pixel pictures
// are made once.
//
// Usage: clone_library_icon_bench [rounds]
//        clone_library_icon_bench --page custom|plain FOLDER   (one child: "PAINT_MS GAP_MS")
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QRandomGenerator>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "app/model/CloneIconAssetRepository.h"
#include "app/model/JSONWorkspaceRepository.h"
#include "app/screens/clonelibrary/CloneIconCache.h"
#include "app/screens/clonelibrary/CloneLibraryPage.h"
#include "app/store/VelmarStore.h"
#include "bench/support/AlternatingRounds.h"
#include "tests/app/model/StateTestSupport.h"

using namespace velmar;
namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t cloneCount = 500;

struct NoDiscovery final : app::CommonApplicationDiscovering {
    std::vector<app::PersistedApplicationRecord> discover(app::AppLanguage) override { return {}; }
};

// Notes the first paint of the watched widget.
class FirstPaint final : public QObject {
public:
    std::optional<qint64> at;
    QElapsedTimer* clock = nullptr;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !at) at = clock->elapsed();
        return QObject::eventFilter(watched, event);
    }
};

int runPage(int argc, char** argv, bool custom, const stdfs::path& folder) {
    QApplication application(argc, argv);
    app::StoreServices services;
    services.repository = std::make_shared<app::JSONWorkspaceRepository>(folder / (custom ? "custom" : "plain") / "state-v1.json");
    services.localization = std::make_shared<app::Localization>(app::Localization::standard());
    services.discoveryService = std::make_shared<NoDiscovery>();
    services.cloneIconsFolder = folder / "icons";
    app::VelmarStore store(std::move(services));
    if (store.clones().clones().size() != cloneCount) return 2;

    // The main thread's longest pause: a timer due every millisecond notes how late it runs.
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        auto now = clock.elapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    clock.start();
    app::CloneLibraryPage page(store);
    FirstPaint paint;
    paint.clock = &clock;
    page.widget()->installEventFilter(&paint);  // the page's content, which covers its viewport
    page.resize(1180, 760);
    page.show();
    while (!paint.at) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // From here on the pictures arrive; the gaps are measured until all have.
    lastTick = clock.elapsed();
    ticker.start(1);
    QElapsedTimer waiting;
    waiting.start();
    auto& cache = page.iconCache();
    while ((custom ? cache.loadingCount() > 0 : waiting.elapsed() < 300) && waiting.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    if (cache.loadingCount() > 0) return 3;
    std::printf("%lld %lld\n", static_cast<long long>(*paint.at), static_cast<long long>(longestGap));
    return 0;
}

// Writes the two states and the 500 pictures (noise, so that decoding costs what a photo does).
bool prepare(const stdfs::path& folder) {
    auto state = app::testing::generatedState(1, 1, cloneCount);
    app::CloneIconAssetRepository icons{folder / "icons"};
    stdfs::create_directories(icons.rootURL);
    QImage picture(512, 512, QImage::Format_RGB32);
    auto* random = QRandomGenerator::global();
    for (auto& clone : state.clones) {
        clone.pendingEdit.reset();
        clone.pendingContentUpgrade.reset();
        clone.pendingRestoration.reset();
        clone.installationState = app::CloneInstallationState::ready;
        clone.customIconAssetName = app::CloneIconAssetRepository::assetFileName(clone.id);
        for (int y = 0; y < 512; ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < 512; ++x) line[x] = random->generate();
        }
        if (!picture.save(QString::fromStdString((icons.rootURL / *clone.customIconAssetName).string()), "PNG")) return false;
    }
    for (bool custom : {true, false}) {
        for (auto& clone : state.clones) clone.iconMode = custom ? app::CloneIconMode::custom : app::CloneIconMode::source;
        app::JSONWorkspaceRepository repository(folder / (custom ? "custom" : "plain") / "state-v1.json");
        if (!repository.save(state)) return false;
    }
    return true;
}

struct PageRun {
    double paintSeconds = 0;
    double gapSeconds = 0;
};

std::optional<PageRun> runChild(const std::string& self, const char* mode, const stdfs::path& folder) {
    auto command = self + " --page " + mode + " '" + folder.string() + "'";
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) return std::nullopt;
    long long paint = -1, gap = -1;
    int read = std::fscanf(child, "%lld %lld", &paint, &gap);
    if (::pclose(child) != 0 || read != 2) return std::nullopt;
    return PageRun{paint / 1000.0, gap / 1000.0};
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc > 3 && std::strcmp(argv[1], "--page") == 0) return runPage(argc, argv, std::strcmp(argv[2], "custom") == 0, argv[3]);

    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    char pattern[] = "/tmp/velmar-library-icons-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const stdfs::path folder = pattern;
    {
        int fakeArgc = 1;
        QApplication images(fakeArgc, argv);
        if (!prepare(folder)) return 1;
    }
    const std::string self = stdfs::read_symlink("/proc/self/exe").string();
    double longestGap = 0;
    double longestPlainGap = 0;  // the same page without pictures, for the machine's own pauses
    bench::printMachine();
    auto summary = bench::compareInRounds(
        static_cast<std::size_t>(rounds),
        [&]() -> std::optional<double> {
            auto run = runChild(self, "custom", folder);
            if (!run) return std::nullopt;
            longestGap = std::max(longestGap, run->gapSeconds);
            return run->paintSeconds;
        },
        [&]() -> std::optional<double> {
            auto run = runChild(self, "plain", folder);
            if (!run) return std::nullopt;
            longestPlainGap = std::max(longestPlainGap, run->gapSeconds);
            return run->paintSeconds;
        });
    stdfs::remove_all(folder);
    if (!summary) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("first paint: custom icons %.1f ms, placeholders %.1f ms (medians)\n", summary->subjectMedian * 1000,
                summary->baselineMedian * 1000);
    bool paintMet = bench::printRatio("clone library first paint, 500 custom icons vs placeholders", *summary, 1.5);
    bool gapMet = longestGap <= 0.050;
    std::printf("longest main-thread gap while the icons load: %.1f ms (target <= 50 ms: %s); placeholders' page: %.1f ms\n",
                longestGap * 1000, gapMet ? "met" : "missed", longestPlainGap * 1000);
    return paintMet && gapMet ? 0 : 1;
}
