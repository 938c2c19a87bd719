// The dashboard over 100 workspaces of 60 entries: switching the selected tab until the new
// grid is painted (median, target <= 16 ms) against painting the same grid again without a
// change in the same rounds (target <= 3x), and moving one entry by the grid's drop,
// including the save (target <= 20 ms). Offscreen; no display needed.
//
// Usage: app_dashboard_switch_bench [rounds]
#include <QApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/model/JSONWorkspaceRepository.h"
#include "app/screens/dashboard/EntryGrid.h"
#include "app/screens/dashboard/WorkspaceDashboard.h"
#include "app/store/VelmarStore.h"
#include "bench/support/AlternatingRounds.h"
#include "tests/app/model/StateTestSupport.h"

using namespace velmar;

namespace {

struct NoDiscovery final : app::CommonApplicationDiscovering {
    std::vector<app::PersistedApplicationRecord> discover(app::AppLanguage) override { return {}; }
};

double seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's order stays as it was. For an even count it picks the upper of the
// two middle values: with 30 values, the 16th smallest. It needs at least one value.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::size_t rounds = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 30;
    QTemporaryDir folder;
    auto file = std::filesystem::path(folder.path().toStdString()) / "state-v1.json";
    // The file has to be in place before the store is made, which loads its workspaces from it.
    app::testing::writeBytes(file, app::testing::generatedState(100, 60, 300).prettyText().value());
    app::StoreServices services;
    services.repository = std::make_shared<app::JSONWorkspaceRepository>(file);
    services.localization = std::make_shared<app::Localization>(app::Localization::standard());
    services.discoveryService = std::make_shared<NoDiscovery>();
    app::VelmarStore store(std::move(services));
    const auto workspaces = store.workspaces().workspaces();
    // Stops with its own exit code, 2, if the state was not loaded in full, as the times would
    // then describe a smaller dashboard.
    if (workspaces.size() != 100) {
        std::fprintf(stderr, "loaded %zu workspaces\n", workspaces.size());
        return 2;
    }
    app::WorkspaceDashboard dashboard(store);
    dashboard.resize(1180, 760);
    dashboard.show();
    // Handles the events of the first showing here, so that they are not charged to the first
    // timed switch.
    QApplication::processEvents();

    std::size_t next = 0;
    // repaint draws at once, where update would only queue a paint for after the timer had
    // stopped.
    auto paintNow = [&] {
        dashboard.repaint();
        dashboard.widget()->repaint();
    };
    // Steps to the next workspace before timing starts and wraps after the last, so each call
    // selects a different tab from the one before. The counter carries on from the plain switches
    // into the compared rounds.
    auto switchTab = [&]() -> std::optional<double> {
        next = (next + 1) % workspaces.size();
        return seconds([&] {
            store.workspaces().selectWorkspace(workspaces[next].id);
            paintNow();
        });
    };
    auto repaintSame = [&]() -> std::optional<double> { return seconds(paintNow); };

    bench::printMachine();
    std::vector<double> switches;
    for (std::size_t i = 0; i < rounds; ++i) switches.push_back(*switchTab());
    double switchMedian = median(switches);
    std::printf("tab switch until painted: median %.2f ms over %zu switches, target <= 16 ms: %s\n", switchMedian * 1000,
                rounds, switchMedian <= 0.016 ? "met" : "missed");
    auto ratio = bench::compareInRounds(rounds, switchTab, repaintSame);
    bool met = switchMedian <= 0.016;
    // printRatio stands left of the && so that its line is printed even when the median has
    // already missed its target.
    if (ratio) met = bench::printRatio("tab switch against painting the same grid again", *ratio, 3.0) && met;

    // A reorder through the grid's drop path: the move and the save run on the next turn.
    std::vector<double> moves;
    for (std::size_t i = 0; i < rounds; ++i) {
        // Read again in each round, because the previous drop has changed the order and the first
        // and sixth entries may be others now.
        auto shown = store.workspaces().workspace(store.workspaces().selectedWorkspaceID()).value();
        auto& grid = *dashboard.entryGrid();
        // Follows the order of a real drag: begin on the first entry, enter the sixth, then drop
        // with the dragged entry's id as text.
        moves.push_back(seconds([&] {
            grid.beginEntryDrag(shown.entries[0].id);
            grid.dropEntered(shown.entries[5].id);
            QMimeData data;
            data.setText(QString::fromStdString(shown.entries[0].id.text()));
            grid.performDrop(data);
            // Runs the queued move and save inside the timed part; without it the timer would stop
            // before either had happened.
            QApplication::processEvents();
            paintNow();
        }));
    }
    double moveMedian = median(moves);
    std::printf("reorder of one entry with its save: median %.2f ms over %zu moves, target <= 20 ms: %s\n",
                moveMedian * 1000, rounds, moveMedian <= 0.020 ? "met" : "missed");
    // Succeeds only if the switch, its ratio when there is one, and the reorder all met their
    // targets.
    return met && moveMedian <= 0.020 ? 0 : 1;
}
