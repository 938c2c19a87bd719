/*
 * Checks that a background flush of a file named relative to an open folder succeeds, can be
 * waited for repeatedly, and does nothing when default-made.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include "helper/cloneengine/BackgroundFlush.h"
#include "tests/support/OpenFolder.h"
#include "tests/support/TestSupport.h"

namespace velmar::helper {
namespace {

using testing::TemporaryFolder;

TEST(BackgroundFlush, FlushesTheFileWrittenAndReportsAMissingOne) {
    TemporaryFolder scratch;
    testing::writeTextFile(scratch.path() / "marker", "{}");
    auto folder = testing::openFolder(scratch.path());

    auto started = BackgroundFlush::start(folder.get(), "marker");
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->wait());
    EXPECT_TRUE(started->wait()) << "a flush waited for once stays done";

    // A missing file is reported by start itself, so there is no flush to wait for, and the detail
    // names the file.
    auto missing = BackgroundFlush::start(folder.get(), "absent");
    ASSERT_FALSE(missing);
    ASSERT_TRUE(missing.error().detail);
    EXPECT_NE(missing.error().detail->find("absent"), std::string::npos);

    EXPECT_TRUE(BackgroundFlush().wait()) << "nothing started, nothing to wait for";
}

}  // namespace
}  // namespace velmar::helper
