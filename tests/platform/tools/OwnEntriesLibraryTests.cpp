// The library that points a clone's programs at the clone's own entries, loaded by hand into a
// program of ours beside a map of the test's: what it does with its map as it finds it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TestSupport.h"

namespace velmar::testing {
namespace {

namespace fsys = std::filesystem;

struct MapCase {
    const char* name;
    const char* map;  // "{home}" and "{store}" stand for the folders
    const char* read;
    bool fails;
};

class ALibraryWithItsMap : public ::testing::TestWithParam<MapCase> {};

TEST_P(ALibraryWithItsMap, PointsFailsOrLeavesAlone) {
    TemporaryFolder folder;
    const auto home = folder.path() / "home", store = folder.path() / "store", library = folder.path() / "tools";
    writeTextFile(home / ".samplerc", "the user's\n");
    writeTextFile(store / ".samplerc", "the clone's\n");
    fsys::create_directories(library);
    fsys::copy_file(VELMAR_OWN_ENTRIES_LIBRARY, library / "libvelmar-ownentries.so");
    std::string map = GetParam().map;
    for (auto [word, path] : {std::pair("{home}", home), std::pair("{store}", store)})
        for (std::size_t at; (at = map.find(word)) != std::string::npos;) map.replace(at, std::string(word).size(), path.string());
    writeTextFile(library / "velmar-own-entries", map);

    auto read = runCommand({VELMAR_PATH_PROBE, "read", (home / ".samplerc").string()},
                           {"LD_PRELOAD=" + (library / "libvelmar-ownentries.so").string()});
    EXPECT_EQ(read.standardOutput, GetParam().read) << read.standardError;
    EXPECT_EQ(read.status != 0, GetParam().fails);
    if (GetParam().fails) {
        EXPECT_NE(read.standardError.find("Permission denied"), std::string::npos) << read.standardError;
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, ALibraryWithItsMap,
                         ::testing::Values(MapCase{"TheSessionsMap", "{home}\n{store}\n.samplerc\n", "the clone's\n", false},
                                           MapCase{"AnEmptyMapOutsideASession", "", "the user's\n", false},
                                           MapCase{"AMapWithoutNames", "{home}\n{store}\n", "the user's\n", false},
                                           MapCase{"AMapThatDoesNotRead", "{home}\n", "", true},
                                           MapCase{"AMapOfANameThatIsNone", "{home}\n{store}\nsamplerc\n", "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::testing
