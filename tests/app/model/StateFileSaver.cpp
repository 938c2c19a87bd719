// Saves two generated states into one state file, one after the other, until it is killed.
// It writes "ready" on its standard output once the first has been saved.
//
//   velmar_state_file_saver FILE WORKSPACES ENTRIES CLONES
//
// The states are generatedState(WORKSPACES, ENTRIES, CLONES, seed) with the seeds 1 and 2.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app/model/JSONWorkspaceRepository.h"
#include "tests/app/model/StateTestSupport.h"

int main(int argc, char** argv) {
    using namespace velmar::app;
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FILE WORKSPACES ENTRIES CLONES\n", argv[0]);
        return 2;
    }
    const auto count = [&](int index) { return static_cast<std::size_t>(std::strtoul(argv[index], nullptr, 10)); };
    const PersistedStateV5 states[] = {testing::generatedState(count(2), count(3), count(4), 1),
                                       testing::generatedState(count(2), count(3), count(4), 2)};
    JSONWorkspaceRepository repository(argv[1]);
    for (unsigned long round = 0;; ++round) {
        if (!repository.save(states[round % 2])) return 1;
        if (round == 0) {
            static const char ready[] = "ready\n";
            if (::write(STDOUT_FILENO, ready, sizeof ready - 1) < 0) return 1;
        }
    }
}
