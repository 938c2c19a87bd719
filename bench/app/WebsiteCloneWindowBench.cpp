// Opening a website-clone window on a local page until its first frame is drawn, against a
// bare QWebEngineView with a persistent profile of its own loading the same page; and the
// memory a second window adds (this process and its engine processes) against a second bare
// profile and view. Each run is a child process of its own, so every start is cold; rounds
// alternate which goes first. Offscreen platform, no display needed.
//
// Usage: website_clone_window_bench [rounds]
//        website_clone_window_bench --clone FOLDER | --bare FOLDER   (one timed child)
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/websiteclones/WebsiteCloneBrowserSession.h"
#include "app/websiteclones/WebsiteCloneWindowCoordinator.h"
#include "bench/support/AlternatingRounds.h"
#include "core/WebsiteDataStoreService.h"
#include "tests/app/websiteclones/LocalSite.h"

extern char** environ;

using namespace velmar;

namespace {

constexpr auto pageHTML = "<title>Bench</title><h1>Bench</h1><p>A local page.</p>";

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

// Waits until the view's page has loaded and drawn a frame.
bool waitForFirstFrame(QWebEngineView& view) {
    bool drawn = false;
    QObject::connect(view.page(), &QWebEnginePage::loadFinished, [&](bool ok) {
        if (!ok) QCoreApplication::exit(1);
        view.page()->runJavaScript("new Promise(r => requestAnimationFrame(() => r(1)))",
                                   [&](const QVariant&) { drawn = true; });
    });
    while (!drawn) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return true;
}

template <class Open>
int runChild(const std::filesystem::path& folder, Open open) {
    app::testing::LocalSite site;
    site.page("/", pageHTML);
    auto started = std::chrono::steady_clock::now();
    QWebEngineView* first = open(site.url("/"), folder / "first");
    waitForFirstFrame(*first);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    long before = treeResidentKilobytes(::getpid());
    QWebEngineView* second = open(site.url("/"), folder / "second");
    waitForFirstFrame(*second);
    long after = treeResidentKilobytes(::getpid());
    std::ofstream(folder / "result") << seconds << ' ' << (after - before) << '\n';
    return 0;
}

int runClone(int argc, char** argv, const std::filesystem::path& folder) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    core::WebsiteDataStoreService stores(true, folder / "stores");
    app::WebsiteCloneWindowCoordinator windows(std::make_shared<app::Localization>(app::Localization::standard()));
    int code = runChild(folder, [&](const QUrl& url, const std::filesystem::path&) {
        app::WebsiteCloneProfile profile;
        profile.id = Uuid::random();
        profile.name = "Bench";
        profile.startURLString = url.toString().toStdString();
        bool opened = false;
        [](app::WebsiteCloneWindowCoordinator& windows, app::WebsiteCloneProfile profile, core::WebsiteDataStore store,
           bool& opened) -> QCoro::Task<> {
            co_await windows.openWindow(profile, store);
            opened = true;
        }(windows, profile, *stores.dataStore(profile.id), opened);
        while (!opened) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return windows.group(profile.id)->session().activeWebView();
    });
    windows.closeAllWindows();
    return code;
}

int runBare(int argc, char** argv, const std::filesystem::path& folder) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    std::vector<std::unique_ptr<QWebEngineProfile>> profiles;
    std::vector<std::unique_ptr<QWebEngineView>> views;
    int code = runChild(folder, [&](const QUrl& url, const std::filesystem::path& storage) {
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
    double seconds = 0;
    long addedKilobytes = 0;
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
    std::ifstream(folder / "result") >> result.seconds >> result.addedKilobytes;
    std::filesystem::remove_all(folder);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || result.seconds <= 0) return std::nullopt;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    if (argc > 2 && std::strcmp(argv[1], "--clone") == 0) return runClone(argc, argv, argv[2]);
    if (argc > 2 && std::strcmp(argv[1], "--bare") == 0) return runBare(argc, argv, argv[2]);

    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<double> memoryRatios;
    auto measured = [&](const char* mode, std::vector<long>& memory) -> std::optional<double> {
        auto result = runTimedChild(self, mode);
        if (!result) return std::nullopt;
        memory.push_back(result->addedKilobytes);
        return result->seconds;
    };
    std::vector<long> cloneMemory, bareMemory;
    bench::printMachine();
    auto summary = bench::compareInRounds(
        static_cast<std::size_t>(rounds), [&] { return measured("--clone", cloneMemory); },
        [&] { return measured("--bare", bareMemory); }, 1);
    if (!summary) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::sort(cloneMemory.begin(), cloneMemory.end());
    std::sort(bareMemory.begin(), bareMemory.end());
    double cloneKB = double(cloneMemory[cloneMemory.size() / 2]);
    double bareKB = double(bareMemory[bareMemory.size() / 2]);
    std::printf("window %.1f ms, bare view %.1f ms (medians); second window adds %.0f KiB, second bare view %.0f KiB\n",
                summary->subjectMedian * 1000, summary->baselineMedian * 1000, cloneKB, bareKB);
    std::printf("memory added by a second window vs a second bare profile view: %.2fx (medians), target <= 1.2\n",
                bareKB > 0 ? cloneKB / bareKB : 0.0);
    return bench::printRatio("website-clone window to first frame vs bare view with its own profile", *summary, 1.2)
               ? 0
               : 1;
}
