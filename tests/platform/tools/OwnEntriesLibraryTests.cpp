// The library that points a clone's programs at the clone's own entries, loaded by hand into a
// program of ours beside a map of the test's: what it does with its map as it finds it, and that
// it does so where only async-signal-safe work may run.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/tools/ownentries/CLibraryFunctions.h"
#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;

// A home whose ".samplerc" the user and the clone each have, and a copy of the library beside a
// map ("{home}" and "{store}" in it stand for the folders).
struct LibraryBesideAMap {
    explicit LibraryBesideAMap(std::string map) {
        writeTextFile(home / ".samplerc", "the user's\n");
        writeTextFile(store / ".samplerc", "the clone's\n");
        fsys::create_directories(tools);
        fsys::copy_file(VELMAR_OWN_ENTRIES_LIBRARY, tools / "libvelmar-ownentries.so");
        for (auto [word, path] : {std::pair("{home}", home), std::pair("{store}", store)})
            for (std::size_t at; (at = map.find(word)) != std::string::npos;)
                map.replace(at, std::string(word).size(), path.string());
        writeTextFile(tools / "velmar-own-entries", map);
    }

    CommandResult run(const std::vector<std::string>& arguments) const {
        return runCommand(arguments, {"LD_PRELOAD=" + (tools / "libvelmar-ownentries.so").string()});
    }

    TemporaryFolder folder;
    const fsys::path home = folder.path() / "home", store = folder.path() / "store", tools = folder.path() / "tools";
};

constexpr const char* sessionsMap = "{home}\n{store}\n.samplerc\n";

struct MapCase {
    const char* name;
    const char* map;
    const char* read;
    bool fails;
};

class ALibraryWithItsMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(ALibraryWithItsMap, PointsFailsOrLeavesAlone) {
    LibraryBesideAMap library(GetParam().map);
    auto read = library.run({VELMAR_PATH_PROBE, "read", (library.home / ".samplerc").string()});
    EXPECT_EQ(read.standardOutput, GetParam().read) << read.standardError;
    EXPECT_EQ(read.status != 0, GetParam().fails);
    if (GetParam().fails) {
        EXPECT_NE(read.standardError.find("Permission denied"), std::string::npos) << read.standardError;
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, ALibraryWithItsMap,
                         ::testing::Values(MapCase{"TheSessionsMap", sessionsMap, "the clone's\n", false},
                                           MapCase{"AnEmptyMapOutsideASession", "", "the user's\n", false},
                                           MapCase{"AMapWithoutNames", "{home}\n{store}\n", "the user's\n", false},
                                           MapCase{"AMapThatDoesNotRead", "{home}\n", "", true},
                                           MapCase{"AMapOfANameThatIsNone", "{home}\n{store}\nsamplerc\n", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The library finds each C-library function it calls once, by name, before the program runs: a
// name this C library lacks would leave its wrapper failing every call.
TEST(TheLibrarysCLibraryFunctions, AreAllThisCLibrarys) {
#define OWN_ENTRIES_NAME(name) #name,
    for (const char* name : {OWN_ENTRIES_C_LIBRARY_FUNCTIONS(OWN_ENTRIES_NAME)})
        EXPECT_NE(::dlsym(RTLD_DEFAULT, name), nullptr) << name;
#undef OWN_ENTRIES_NAME
}

// A program that reaches its own entries in a signal handler or in a forked child, while other
// code of it holds the loader's lock or the allocator's, or lists the home: every call finishes
// (the fixture's alarm ends one that hangs) and does as it does anywhere else.
struct MomentCase {
    const char* name;
    const char* moment;
};

class AProgramAtAMomentOfNoLocks : public ::testing::TestWithParam<MomentCase> {};

TEST_P(AProgramAtAMomentOfNoLocks, FinishesEveryCallOnTheClonesEntries) {
    LibraryBesideAMap library(sessionsMap);
    // A full home: a listing of it spends its time in the program rather than in the kernel.
    for (int i = 0; i < 300; ++i) writeTextFile(library.home / ("notes-" + std::to_string(i)), "");
    auto run = library.run({VELMAR_INTERRUPTED_CALLS, GetParam().moment, library.home.string()});
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(readTextFile(library.home / ".samplerc"), "the user's\n");
    std::vector<std::string> ownNamesInTheHome;
    for (const auto& entry : fsys::directory_iterator(library.home))
        if (entry.path().filename().string().starts_with(".")) ownNamesInTheHome.push_back(entry.path().filename());
    EXPECT_EQ(ownNamesInTheHome, std::vector<std::string>{".samplerc"});
}

INSTANTIATE_TEST_SUITE_P(Moments, AProgramAtAMomentOfNoLocks,
                         ::testing::Values(MomentCase{"InAHandlerAmidLoadsAndAllocations", "handler"},
                                           MomentCase{"InAChildForkedByAHandlerAmidAListing", "handler-forks"},
                                           MomentCase{"InAChildForkedAmidCallingThreads", "fork"},
                                           MomentCase{"InAChildOfTheForkSystemCallAmidCallingThreads", "raw-fork"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
