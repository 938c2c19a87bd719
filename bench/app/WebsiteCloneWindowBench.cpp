// Opening a website clone's window on a local page, from the user's press of "Open" on the
// clone's card (its accessible Press action, the way an assistive technology's or a user's
// click arrives, in the application's main window showing the website clones) until the
// page's first frame is drawn, against a bare QWebEngineView with a persistent profile of its
// own loading the same page, timed from the start of making that profile; the first window of
// a run and a second one (another clone's card, another bare profile) alike. Also the memory
// a second window adds (this process and its engine processes) against a second bare profile
// and view. Each run is a child process of its own, so every start is cold; rounds alternate
// which goes first; every round is printed with the load average.
//
// The offscreen platform unless QT_QPA_PLATFORM names another (xcb on a display, with the
// accessibility bus running and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 to time it as a screen
// reader's user meets it).
//
// Usage: website_clone_window_bench [rounds]
//        website_clone_window_bench --window FOLDER | --bare FOLDER   (one timed child)
#include <spawn.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QSettings>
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
#include "app/model/QtText.h"
#include "app/shell/ApplicationScreens.h"
#include "app/shell/MainWindow.h"
#include "app/shell/VelmarApplication.h"
#include "app/store/LiveWebsiteCloneDataStoreService.h"
#include "app/store/VelmarStore.h"
#include "app/websiteclones/PageAccessibility.h"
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

double secondsSince(Clock::time_point started) { return std::chrono::duration<double>(Clock::now() - started).count(); }

// When the window's view was there, when its page began to load and when the frame after its
// load was drawn, in seconds from `started`.
struct FrameTimes {
    double viewMade = 0;
    double loadStarted = 0;
    double drawn = 0;
};

// Waits for the view `viewOf` gives (none: not yet) and its first frame.
std::optional<FrameTimes> waitForFirstFrame(const std::function<QWebEngineView*()>& viewOf, Clock::time_point started) {
    FrameTimes times;
    bool drawn = false;
    bool failed = false;
    QWebEngineView* view = nullptr;
    auto watch = [&](QWebEngineView* made) {
        view = made;
        times.viewMade = secondsSince(started);
        QObject::connect(made->page(), &QWebEnginePage::loadStarted, [&] {
            if (times.loadStarted == 0) times.loadStarted = secondsSince(started);
        });
        QObject::connect(made->page(), &QWebEnginePage::loadFinished, [&](bool ok) {
            if (!ok) {
                failed = true;
                return;
            }
            view->page()->runJavaScript("new Promise(r => requestAnimationFrame(() => r(1)))", [&](const QVariant&) {
                times.drawn = secondsSince(started);
                drawn = true;
            });
        });
    };
    if (auto* made = viewOf()) watch(made);
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!drawn && !failed && Clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (!view)
            if (auto* made = viewOf()) watch(made);
    }
    if (!drawn) return std::nullopt;
    return times;
}

// Starts opening window `index` for the page; the clock runs from the call. Gives the call that
// finds the window's view once it is there.
using OpenWindow = std::function<std::function<QWebEngineView*()>(const QUrl& url, int index)>;

int runChild(const std::filesystem::path& folder, const app::testing::LocalSite& site, const OpenWindow& open) {
    auto timed = [&](int index) -> std::optional<FrameTimes> {
        const auto started = Clock::now();
        auto viewOf = open(site.url("/"), index);
        return waitForFirstFrame(viewOf, started);
    };
    auto first = timed(0);
    const long before = treeResidentKilobytes(::getpid());
    auto second = first ? timed(1) : std::nullopt;
    const long after = treeResidentKilobytes(::getpid());
    if (!first || !second) return 1;
    std::ofstream(folder / "result") << first->drawn << ' ' << second->drawn << ' ' << (after - before) << ' '
                                     << first->loadStarted << ' ' << second->loadStarted << ' ' << first->viewMade
                                     << ' ' << second->viewMade << '\n';
    return 0;
}

// Processes events until `done` or the deadline; false at the deadline.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// The application as its main composes it (the shell, its screens, the store over a state file
// in `folder`, the clones' data stores and the window coordinator) with two website clones of
// the page, the website clones screen shown; each window opens from its card's accessible Press.
int runWindow(int argc, char** argv, const std::filesystem::path& folder) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    app::exposeWebPagesToAssistiveTechnologies();
    QApplication application(argc, argv);
    app::testing::LocalSite site;
    site.page("/", pageHTML);
    QSettings settings(QString::fromStdString((folder / "settings.ini").string()), QSettings::IniFormat);
    auto windows = std::make_shared<app::WebsiteCloneWindowCoordinator>(
        std::make_shared<app::Localization>(app::Localization::standard()));
    app::VelmarApplication::Options options;
    options.arguments = QApplication::arguments();
    options.settings = &settings;
    options.trayAvailable = false;
    options.screens = app::makeApplicationScreens();
    app::VelmarApplication shell(options, [&](app::VelmarStore::DefaultParts) {
        app::StoreServices services;
        services.repository = std::make_shared<app::JSONWorkspaceRepository>(folder / "state.json");
        services.localization = std::make_shared<app::Localization>(app::Localization::standard());
        services.discoveryService = std::make_shared<NoDiscovery>();
        services.websiteCloneDataStoreService = std::make_shared<app::LiveWebsiteCloneDataStoreService>(
            std::make_shared<core::WebsiteDataStoreService>(true, folder / "stores"));
        services.websiteClonesSupported = true;
        services.websiteCloneWindowService = windows;
        return std::make_unique<app::VelmarStore>(std::move(services));
    });
    auto& store = shell.store();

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
        if (!waitFor([&] { return created.has_value(); }) || !*created) {
            std::fprintf(stderr, "the website clone was not created\n");
            return 2;
        }
        clones.push_back((*created)->id);
    }
    store.setSelectedSection(app::SidebarSection::clones);
    store.setSelectedCloneLibraryCategory(app::CloneLibraryCategory::website);
    shell.launch();
    auto launchButton = [&](int index) {
        auto name = QStringLiteral("websiteClone.launch.") + app::qText(clones[std::size_t(index)].text());
        auto* button = shell.mainWindow().findChild<QAbstractButton*>(name);
        return button && button->isVisible() ? button : nullptr;
    };
    if (!waitFor([&] { return launchButton(0) && launchButton(1); })) {
        std::fprintf(stderr, "the clones' cards were not shown\n");
        return 2;
    }
    // The user presses once the screen has settled.
    const auto settled = Clock::now() + std::chrono::milliseconds(500);
    waitFor([&] { return Clock::now() >= settled; });

    int code = runChild(folder, site, [&](const QUrl&, int index) -> std::function<QWebEngineView*()> {
        auto* press = QAccessible::queryAccessibleInterface(launchButton(index));
        if (!press || !press->actionInterface()) return [] { return nullptr; };
        press->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        const Uuid id = clones[std::size_t(index)];
        return [windows, id]() -> QWebEngineView* {
            auto* group = windows->group(id);
            return group ? group->session().activeWebView() : nullptr;
        };
    });
    windows->closeAllWindows();
    return code;
}

int runBare(int argc, char** argv, const std::filesystem::path& folder) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    app::exposeWebPagesToAssistiveTechnologies();
    QApplication application(argc, argv);
    app::testing::LocalSite site;
    site.page("/", pageHTML);
    std::vector<std::unique_ptr<QWebEngineProfile>> profiles;
    std::vector<std::unique_ptr<QWebEngineView>> views;
    int code = runChild(folder, site, [&](const QUrl& url, int index) -> std::function<QWebEngineView*()> {
        const auto storage = folder / (index == 0 ? "first" : "second");
        auto profile = std::make_unique<QWebEngineProfile>(QString::fromStdString(storage.filename().string()));
        profile->setPersistentStoragePath(QString::fromStdString(storage.string()));
        auto view = std::make_unique<QWebEngineView>();
        view->setPage(new QWebEnginePage(profile.get(), view.get()));
        view->resize(1080, 760);
        view->show();
        view->load(url);
        auto* shown = view.get();
        profiles.push_back(std::move(profile));
        views.push_back(std::move(view));
        return [shown] { return shown; };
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
    double firstViewMade = 0;  // when each window's view was there
    double secondViewMade = 0;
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
        result.secondLoadStarted >> result.firstViewMade >> result.secondViewMade;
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

std::pair<double, double> range(const std::vector<double>& values) {
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    return {*low, *high};
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    if (argc > 2 && std::strcmp(argv[1], "--window") == 0) return runWindow(argc, argv, argv[2]);
    if (argc > 2 && std::strcmp(argv[1], "--bare") == 0) return runBare(argc, argv, argv[2]);

    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::printf("nproc %u, platform %s\n", std::thread::hardware_concurrency(), std::getenv("QT_QPA_PLATFORM"));
    std::printf("times from the press (window) or the profile (bare view), first window (second window): view made, "
                "page loading, first frame drawn\n");
    std::printf("round  first   window                                     bare view                          "
                "ratio (second)   load\n");
    std::vector<double> firstRatios, secondRatios, windowFirst, bareFirst, windowSecond, bareSecond, windowKB, bareKB;
    std::vector<double> loads;
    // One unrecorded round first: the engine's files come into the page cache.
    for (int round = -1; round < rounds; ++round) {
        const double load = bench::loadAverage();
        std::optional<ChildResult> window, bare;
        if (round % 2 == 0) {
            window = runTimedChild(self, "--window");
            bare = runTimedChild(self, "--bare");
        } else {
            bare = runTimedChild(self, "--bare");
            window = runTimedChild(self, "--window");
        }
        if (!window || !bare) return 1;
        if (round < 0) continue;
        loads.push_back(load);
        firstRatios.push_back(window->first / bare->first);
        secondRatios.push_back(window->second / bare->second);
        windowFirst.push_back(window->first);
        bareFirst.push_back(bare->first);
        windowSecond.push_back(window->second);
        bareSecond.push_back(bare->second);
        windowKB.push_back(double(window->addedKilobytes));
        bareKB.push_back(double(bare->addedKilobytes));
        std::printf("%5d  %-6s  %3.0f %3.0f %4.0f ms (%3.0f %3.0f %4.0f ms)    %3.0f %4.0f ms (%3.0f %4.0f ms)    "
                    "%.2fx (%.2fx)    %.2f\n",
                    round + 1, round % 2 == 0 ? "window" : "bare", window->firstViewMade * 1000,
                    window->firstLoadStarted * 1000, window->first * 1000, window->secondViewMade * 1000,
                    window->secondLoadStarted * 1000, window->second * 1000, bare->firstLoadStarted * 1000,
                    bare->first * 1000, bare->secondLoadStarted * 1000, bare->second * 1000, firstRatios.back(),
                    secondRatios.back(), load);
        std::fflush(stdout);
    }
    const auto [firstLow, firstHigh] = range(firstRatios);
    const auto [secondLow, secondHigh] = range(secondRatios);
    const auto [loadLow, loadHigh] = range(loads);
    std::printf("window %.0f ms, bare view %.0f ms; second window %.0f ms, second bare view %.0f ms (medians); "
                "load %.2f-%.2f, %.2f at the end\n",
                median(windowFirst) * 1000, median(bareFirst) * 1000, median(windowSecond) * 1000,
                median(bareSecond) * 1000, loadLow, loadHigh, bench::loadAverage());
    const double first = median(firstRatios), second = median(secondRatios);
    std::printf("first window from the card's press vs bare view: median %.2fx (%.2f-%.2f), target <= 1.2: %s\n",
                first, firstLow, firstHigh, first <= 1.2 ? "met" : "missed");
    std::printf("second window from the card's press vs bare view: median %.2fx (%.2f-%.2f), target <= 1.2: %s\n",
                second, secondLow, secondHigh, second <= 1.2 ? "met" : "missed");
    const double memory = median(bareKB) > 0 ? median(windowKB) / median(bareKB) : 0;
    std::printf("memory a second window adds: %.0f KiB, a second bare view %.0f KiB: %.2fx (medians), target <= 1.2\n",
                median(windowKB), median(bareKB), memory);
    return first <= 1.2 && second <= 1.2 ? 0 : 1;
}
