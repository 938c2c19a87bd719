// Opening a website clone's window on a local page, from the user's press (the store's launch
// of the clone, as its card's "Open" asks for it) until the page's first frame is drawn,
// against a bare QWebEngineView with a persistent profile of its own loading the same page,
// timed from the start of making that profile; the first window of a run and a second one
// (another clone, another bare profile) alike. Also the memory a second window adds (this
// process and its engine processes) against a second bare profile and view. Each run is a
// child process of its own, so every start is cold; rounds alternate which goes first; every
// round is printed. Offscreen platform, no display needed.
//
// Usage: website_clone_window_bench [rounds]
//        website_clone_window_bench --clone FOLDER | --bare FOLDER   (one timed child)
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "app/model/JSONWorkspaceRepository.h"
#include "app/store/LiveWebsiteCloneDataStoreService.h"
#include "app/store/VelmarStore.h"
#include "app/websiteclones/WebsiteCloneBrowserSession.h"
#include "app/websiteclones/WebsiteCloneWindowCoordinator.h"
#include "bench/support/AlternatingRounds.h"
#include "core/WebsiteDataStoreService.h"
#include "tests/app/websiteclones/LocalSite.h"

extern char** environ;

using namespace velmar;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto pageHTML = "<title>Bench</title><h1>Bench</h1><p>A local page.</p>";

struct NoDiscovery final : app::CommonApplicationDiscovering {
    std::vector<app::PersistedApplicationRecord> discover(app::AppLanguage) override { return {}; }
};

// Resident kilobytes of this process and every process below it.
long treeResidentKilobytes(pid_t root) {
    long total = 0;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        pid_t pid = pending.back();
        pending.pop_back();
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) total += std::stol(line.substr(6));
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        for (pid_t child; children >> child;) pending.push_back(child);
    }
    return total;
}

// When the page began to load and when the frame after its load was drawn, in seconds from
// `started`. The view must have been made in this turn of the event loop, before its page
// could start loading.
struct FrameTimes {
    double loadStarted = 0;
    double drawn = 0;
};

std::optional<FrameTimes> waitForFirstFrame(QWebEngineView& view, Clock::time_point started) {
    auto since = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    FrameTimes times;
    bool drawn = false;
    bool failed = false;
    QObject::connect(view.page(), &QWebEnginePage::loadStarted, [&] {
        if (times.loadStarted == 0) times.loadStarted = since();
    });
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool ok) {
        if (!ok) {
            failed = true;
            return;
        }
        view.page()->runJavaScript("new Promise(r => requestAnimationFrame(() => r(1)))", [&](const QVariant&) {
            times.drawn = since();
            drawn = true;
        });
    });
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!drawn && !failed && Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!drawn) return std::nullopt;
    return times;
}

// Opens a window for the page and gives its view; the clock runs from the call.
using OpenWindow = std::function<QWebEngineView*(const QUrl& url, int index)>;

int runChild(const std::filesystem::path& folder, const app::testing::LocalSite& site, const OpenWindow& open) {
    auto timed = [&](int index) -> std::optional<FrameTimes> {
        const auto started = Clock::now();
        QWebEngineView* view = open(site.url("/"), index);
        if (!view) return std::nullopt;
        return waitForFirstFrame(*view, started);
    };
    auto first = timed(0);
    const long before = treeResidentKilobytes(::getpid());
    auto second = first ? timed(1) : std::nullopt;
    const long after = treeResidentKilobytes(::getpid());
    if (!first || !second) return 1;
    std::ofstream(folder / "result") << first->drawn << ' ' << second->drawn << ' ' << (after - before) << ' '
                                     << first->loadStarted << ' ' << second->loadStarted << '\n';
    return 0;
}

// The application's own road: the store over its state file, the clones' data stores and the
// window coordinator, two website clones made before the press.
int runClone(int argc, char** argv, const std::filesystem::path& folder) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    app::testing::LocalSite site;
    site.page("/", pageHTML);
    auto windows = std::make_shared<app::WebsiteCloneWindowCoordinator>(
        std::make_shared<app::Localization>(app::Localization::standard()));
    app::StoreServices services;
    services.repository = std::make_shared<app::JSONWorkspaceRepository>(folder / "state.json");
    services.localization = std::make_shared<app::Localization>(app::Localization::standard());
    services.discoveryService = std::make_shared<NoDiscovery>();
    services.websiteCloneDataStoreService = std::make_shared<app::LiveWebsiteCloneDataStoreService>(
        std::make_shared<core::WebsiteDataStoreService>(true, folder / "stores"));
    services.websiteClonesSupported = true;
    services.websiteCloneWindowService = windows;
    app::VelmarStore store(std::move(services));

    std::vector<Uuid> clones;
    for (const char* name : {"Bench", "Second"}) {
        std::optional<Expected<app::WebsiteCloneProfile, app::WebsiteCloneError>> created;
        [](app::VelmarStore& store, std::string name, std::string address,
           std::optional<Expected<app::WebsiteCloneProfile, app::WebsiteCloneError>>& created) -> QCoro::Task<> {
            app::WebsiteCloneDraft draft;
            draft.name = name;
            draft.startURLString = address;
            created.emplace(co_await store.websiteClones().createWebsiteClone(draft, std::nullopt));
        }(store, name, site.url("/").toString().toStdString(), created);
        while (!created) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (!*created) {
            std::fprintf(stderr, "the website clone was not created\n");
            return 2;
        }
        clones.push_back((*created)->id);
    }
    int code = runChild(folder, site, [&](const QUrl&, int index) -> QWebEngineView* {
        const Uuid id = clones[std::size_t(index)];
        // As the clone's card does: the launch runs on, nobody waits for it.
        [](app::VelmarStore& store, Uuid id) -> QCoro::Task<> {
            co_await store.websiteClones().launchWebsiteClone(id, app::AnalyticsSource::websiteCloneLibrary);
        }(store, id);
        auto* group = windows->group(id);
        return group ? group->session().activeWebView() : nullptr;
    });
    windows->closeAllWindows();
    return code;
}

int runBare(int argc, char** argv, const std::filesystem::path& folder) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    app::testing::LocalSite site;
    site.page("/", pageHTML);
    std::vector<std::unique_ptr<QWebEngineProfile>> profiles;
    std::vector<std::unique_ptr<QWebEngineView>> views;
    int code = runChild(folder, site, [&](const QUrl& url, int index) {
        const auto storage = folder / (index == 0 ? "first" : "second");
        auto profile = std::make_unique<QWebEngineProfile>(QString::fromStdString(storage.filename().string()));
        profile->setPersistentStoragePath(QString::fromStdString(storage.string()));
        auto view = std::make_unique<QWebEngineView>();
        view->setPage(new QWebEnginePage(profile.get(), view.get()));
        view->resize(1080, 760);
        view->show();
        view->load(url);
        profiles.push_back(std::move(profile));
        views.push_back(std::move(view));
        return views.back().get();
    });
    views.clear();
    profiles.clear();
    return code;
}

struct ChildResult {
    double first = 0;
    double second = 0;
    long addedKilobytes = 0;
    double firstLoadStarted = 0;  // when each page began to load
    double secondLoadStarted = 0;
};

std::optional<ChildResult> runTimedChild(const std::string& self, const char* mode) {
    char pattern[] = "/tmp/velmar-website-clone-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return std::nullopt;
    std::filesystem::path folder = pattern;
    std::vector<std::string> command{self, mode, folder.string()};
    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    int status = 0;
    ::waitpid(child, &status, 0);
    ChildResult result;
    std::ifstream(folder / "result") >> result.first >> result.second >> result.addedKilobytes >> result.firstLoadStarted >>
        result.secondLoadStarted;
    std::filesystem::remove_all(folder);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || result.first <= 0) {
        std::fprintf(stderr, "%s ended with status %d\n", mode, status);
        return std::nullopt;
    }
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    if (argc > 2 && std::strcmp(argv[1], "--clone") == 0) return runClone(argc, argv, argv[2]);
    if (argc > 2 && std::strcmp(argv[1], "--bare") == 0) return runBare(argc, argv, argv[2]);

    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("nproc %u\n", std::thread::hardware_concurrency());
    std::printf("round  first   window (second), loading from    bare view (second), loading from    ratio (second)   "
                "load\n");
    std::vector<double> firstRatios, secondRatios, cloneFirst, bareFirst, cloneSecond, bareSecond, cloneKB, bareKB;
    // One unrecorded round first: the engine's files come into the page cache.
    for (int round = -1; round < rounds; ++round) {
        const double load = bench::loadAverage();
        std::optional<ChildResult> clone, bare;
        if (round % 2 == 0) {
            clone = runTimedChild(self, "--clone");
            bare = runTimedChild(self, "--bare");
        } else {
            bare = runTimedChild(self, "--bare");
            clone = runTimedChild(self, "--clone");
        }
        if (!clone || !bare) return 1;
        if (round < 0) continue;
        firstRatios.push_back(clone->first / bare->first);
        secondRatios.push_back(clone->second / bare->second);
        cloneFirst.push_back(clone->first);
        bareFirst.push_back(bare->first);
        cloneSecond.push_back(clone->second);
        bareSecond.push_back(bare->second);
        cloneKB.push_back(double(clone->addedKilobytes));
        bareKB.push_back(double(bare->addedKilobytes));
        std::printf("%5d  %-6s  %4.0f ms (%4.0f ms), %3.0f (%3.0f) ms    %4.0f ms (%4.0f ms), %3.0f (%3.0f) ms    "
                    "%.2fx (%.2fx)    %.1f\n",
                    round + 1, round % 2 == 0 ? "window" : "bare", clone->first * 1000, clone->second * 1000,
                    clone->firstLoadStarted * 1000, clone->secondLoadStarted * 1000, bare->first * 1000,
                    bare->second * 1000, bare->firstLoadStarted * 1000, bare->secondLoadStarted * 1000,
                    firstRatios.back(), secondRatios.back(), load);
        std::fflush(stdout);
    }
    auto range = [](const std::vector<double>& values) {
        auto [low, high] = std::minmax_element(values.begin(), values.end());
        return std::make_pair(*low, *high);
    };
    const auto [firstLow, firstHigh] = range(firstRatios);
    const auto [secondLow, secondHigh] = range(secondRatios);
    std::printf("window %.0f ms, bare view %.0f ms; second window %.0f ms, second bare view %.0f ms (medians)\n",
                median(cloneFirst) * 1000, median(bareFirst) * 1000, median(cloneSecond) * 1000,
                median(bareSecond) * 1000);
    const double first = median(firstRatios), second = median(secondRatios);
    std::printf("first window from the press vs bare view: median %.2fx (%.2f-%.2f), target <= 1.2: %s\n", first,
                firstLow, firstHigh, first <= 1.2 ? "met" : "missed");
    std::printf("second window from the press vs bare view: median %.2fx (%.2f-%.2f), target <= 1.2: %s\n", second,
                secondLow, secondHigh, second <= 1.2 ? "met" : "missed");
    const double memory = median(bareKB) > 0 ? median(cloneKB) / median(bareKB) : 0;
    std::printf("memory a second window adds: %.0f KiB, a second bare view %.0f KiB: %.2fx (medians), target <= 1.2\n",
                median(cloneKB), median(bareKB), memory);
    return first <= 1.2 && second <= 1.2 ? 0 : 1;
}
