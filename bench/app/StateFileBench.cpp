// Saves and loads a state of 1,000 workspaces of 20 entries and 500 clones, and in the same
// rounds copies the same bytes with cat: "cat saved > copy" for a save and
// "cat saved > /dev/null" for a load. Rounds alternate which goes first; the figures are
// the median of the per-round ratios with their range. Target: a save under 20 ms.
//
// A save is the whole of it: the document's pretty text, the temporary file, its flush to
// disk, the rename and the flush of the folder (cat flushes nothing). Nothing is left dirty
// on the disk before each timed save, ours or cat's.
//
//   state_file_bench [ROUNDS]   (default 21)

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/model/JSONWorkspaceRepository.h"
#include "tests/app/model/StateTestSupport.h"

namespace {

using namespace velmar;
using Clock = std::chrono::steady_clock;

double millisecondsOf(const std::function<void()>& work) {
    const auto started = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// cat with its output sent to a file. posix_spawn shares the memory until the exec, where a
// fork would mark every page of this process copy-on-write and make the next save fault on
// each page it writes.
void runCat(const std::string& input, const std::string& output) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char* const arguments[] = {const_cast<char*>("cat"), const_cast<char*>(input.c_str()), nullptr};
    pid_t child = -1;
    int status = 0;
    const bool ran = ::posix_spawn(&child, "/bin/cat", &actions, nullptr, arguments, environ) == 0 &&
                     ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    if (!ran) {
        std::fprintf(stderr, "cat failed\n");
        std::exit(1);
    }
}

struct Series {
    std::vector<double> ours, cat, ratios;

    void add(double oursMs, double catMs) {
        ours.push_back(oursMs);
        cat.push_back(catMs);
        ratios.push_back(oursMs / catMs);
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* what, const Series& series) {
    auto [low, high] = std::minmax_element(series.ratios.begin(), series.ratios.end());
    std::printf("%-5s ours %7.2f ms, cat %6.2f ms (medians); ratio median %.2f, range %.2f-%.2f, %zu rounds\n", what,
                median(series.ours), median(series.cat), median(series.ratios), *low, *high, series.ratios.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    char pattern[] = "/tmp/velmar-state-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const std::filesystem::path folder = pattern;
    const auto file = folder / "Velmar/state-v1.json";
    const auto copy = (folder / "copy.json").string();

    const app::PersistedStateV5 state = app::testing::generatedState(1000, 20, 500);
    app::JSONWorkspaceRepository repository(file);
    if (!repository.save(state)) return 1;
    std::printf("document: %zu workspaces, %zu entries each, %zu clones; %ju bytes\n", state.workspaces.size(),
                state.workspaces.front().entries.size(), state.clones.size(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(file)));

    Series saves, loads;
    std::vector<double> encodings, replacements;
    std::string bytes;  // kept from round to round, as the repository keeps its own
    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 0;
        double ours = 0, cat = 0;
        // Each starts with nothing dirty, so that neither pays for flushing the other's bytes.
        auto saveOurs = [&] {
            ::sync();
            ours = millisecondsOf([&] { (void)repository.save(state); });
        };
        auto saveCat = [&] {
            ::sync();
            cat = millisecondsOf([&] { runCat(file.string(), copy); });
        };
        if (oursFirst) saveOurs(), saveCat();
        else saveCat(), saveOurs();
        saves.add(ours, cat);

        auto loadOurs = [&] { ours = millisecondsOf([&] { (void)repository.load(); }); };
        auto loadCat = [&] { cat = millisecondsOf([&] { runCat(file.string(), "/dev/null"); }); };
        if (oursFirst) loadOurs(), loadCat();
        else loadCat(), loadOurs();
        loads.add(ours, cat);

        // Where a save's time goes.
        encodings.push_back(millisecondsOf([&] { (void)app::writePrettyRecordText(state, bytes); }));
        ::sync();
        replacements.push_back(millisecondsOf([&] { (void)app::AtomicFileReplacer().replace(file, bytes); }));
    }
    report("save", saves);
    report("load", loads);
    std::printf("a save's parts (medians): JSON form %.2f ms, temporary file, flushes and rename %.2f ms\n",
                median(encodings), median(replacements));
    const double saveMs = median(saves.ours);
    std::printf("target: a save under 20 ms: %s (%.2f ms)\n", saveMs < 20 ? "met" : "missed", saveMs);
    std::filesystem::remove_all(folder);
    return saveMs < 20 ? 0 : 1;
}
