// Time from process start to the first painted main window, with a state file of 100
// workspaces and 300 clones, against a bare Qt program that paints one empty window. Each
// round starts both (in turn first) and takes the ratio of their times; the figure is the
// median ratio. Both run on the offscreen platform, so no display is needed.
//
// Usage: app_first_paint_bench [rounds]
//        app_first_paint_bench --shell STATE_FILE | --bare   (one timed child)
#include <spawn.h>
#include <sys/wait.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/model/JSONWorkspaceRepository.h"
#include "app/shell/MainWindow.h"
#include "app/shell/VelmarApplication.h"
#include "app/store/VelmarStore.h"
#include "bench/support/AlternatingRounds.h"
#include "tests/app/model/StateTestSupport.h"

extern char** environ;

using namespace velmar;

namespace {

// The state file is there, so nothing is discovered.
struct NoDiscovery final : app::CommonApplicationDiscovering {
    std::vector<app::PersistedApplicationRecord> discover(app::AppLanguage) override { return {}; }
};

// Ends the process once the watched window has painted.
class FirstPaintQuit final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        return QObject::eventFilter(watched, event);
    }
};

int runShell(int argc, char** argv, const std::filesystem::path& stateFile) {
    QApplication application(argc, argv);
    QSettings settings(QString::fromStdString((stateFile.parent_path() / "settings.ini").string()), QSettings::IniFormat);
    app::VelmarApplication::Options options;
    options.arguments = QApplication::arguments();
    options.settings = &settings;
    options.trayAvailable = false;
    app::VelmarApplication shell(options, [&](app::VelmarStore::DefaultParts) {
        app::StoreServices services;
        services.repository = std::make_shared<app::JSONWorkspaceRepository>(stateFile);
        services.localization = std::make_shared<app::Localization>(app::Localization::standard());
        services.discoveryService = std::make_shared<NoDiscovery>();
        return std::make_unique<app::VelmarStore>(std::move(services));
    });
    if (shell.store().workspaces().workspaces().size() != 100) {  // the state must have been loaded
        std::fprintf(stderr, "loaded %zu workspaces: %s\n", shell.store().workspaces().workspaces().size(),
                     shell.store().persistenceErrorMessage().value_or("").c_str());
        return 2;
    }
    FirstPaintQuit quit;
    shell.mainWindow().installEventFilter(&quit);
    shell.launch();
    return QApplication::exec();
}

int runBare(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(1180, 760);
    FirstPaintQuit quit;
    window.installEventFilter(&quit);
    window.show();
    return QApplication::exec();
}

std::optional<double> timeChild(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const auto started = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s ended with status %d\n", command.at(1).c_str(), status);
        return std::nullopt;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (argc > 2 && std::strcmp(argv[1], "--shell") == 0) return runShell(argc, argv, argv[2]);
    if (argc > 1 && std::strcmp(argv[1], "--bare") == 0) return runBare(argc, argv);

    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    char pattern[] = "/tmp/velmar-first-paint-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::filesystem::path folder = pattern;
    const auto file = folder / "Velmar/state-v1.json";
    app::JSONWorkspaceRepository repository(file);
    if (!repository.save(app::testing::generatedState(100, 5, 300))) return 1;

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    bench::printMachine();
    auto summary = bench::compareInRounds(
        static_cast<std::size_t>(rounds), [&] { return timeChild({self, "--shell", file.string()}); },
        [&] { return timeChild({self, "--bare"}); });
    std::filesystem::remove_all(folder);
    if (!summary) {
        std::fprintf(stderr, "a run failed\n");
        return 1;
    }
    std::printf("shell %.1f ms, bare window %.1f ms (medians)\n", summary->subjectMedian * 1000,
                summary->baselineMedian * 1000);
    return bench::printRatio("first painted window, 100 workspaces and 300 clones vs bare Qt", *summary, 2.0) ? 0 : 1;
}
