#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/tools/common/ToolSupport.h"
#include "tests/support/Sanitizer.h"

namespace velmar::testing {
namespace {

bool systemGivesHugePagesOnRequest() {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(setting, text);
    return text.find("[never]") == std::string::npos && !text.empty();
}

// Whether the mapping that holds `address` may be backed by huge pages, from /proc/self/smaps.
bool mayLieOnHugePages(const void* address) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t start = 0, end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = start <= wanted && wanted < end;
        } else if (inside && line.starts_with("THPeligible:")) {
            return line.find('1') != std::string::npos;
        }
    }
    return false;
}

bool blocksAfterwardsLieOnHugePages() {
    tools::keepHeapOnHugePages();
    auto* block = static_cast<char*>(std::malloc(1 << 20));
    auto* larger = static_cast<char*>(std::malloc(24 << 20));  // still from the heap
    return mayLieOnHugePages(block) && mayLieOnHugePages(block + (1 << 20) - 1) &&
           mayLieOnHugePages(larger + (24 << 20) - 1);
}

TEST(HeapOnHugePagesTest, LaterBlocksComeFromTheHugePageRange) {
    VELMAR_SKIP_UNDER_ADDRESS_SANITIZER("its allocator takes the place of the C library's heap that this tunes");
    if (!systemGivesHugePagesOnRequest()) GTEST_SKIP() << "this system gives no huge pages";
    // In a child started afresh: the heap's settings stay for the life of the process, and a
    // forked child's heap keeps its parent's mappings, which the heap's growth does not join.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(blocksAfterwardsLieOnHugePages() ? 0 : 1), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace velmar::testing
