/*
 * Exercises the store for custom icon pictures on a real temporary folder. A picture is first
 * staged under .pending, then promoted to the root folder under the same file name, and can after
 * that be measured or removed. Names are checked before files are touched, so a malformed name
 * gives a different kind of error from a failed file operation, and the tests tell the two apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/model/CloneIconAssetRepository.h"
#include "tests/app/model/StateTestSupport.h"
#include "tests/support/TestSupport.h"

namespace velmar::app {
namespace {

using testing::fileBytes;
using testing::folderNames;
using testing::writeBytes;

// Written in upper case on purpose: the repository forms file names from the identifier in lower
// case, as in the constant below.
const Uuid pictureID = *Uuid::parse("3C000000-0000-4000-8000-0000000000AB");
constexpr char lowerName[] = "3c000000-0000-4000-8000-0000000000ab.png";

class CloneIcons : public ::testing::Test {
protected:
    std::filesystem::path root() const { return temporary.path() / "Velmar/CloneIcons"; }
    // A new value for each call; what the tests carry from step to step is on disk.
    CloneIconAssetRepository repository() const { return {root()}; }
    velmar::testing::TemporaryFolder temporary;
};

bool isInvalidName(const CloneIconAssetError& error) {
    return std::holds_alternative<CloneIconAssetRepositoryError>(error);
}

TEST_F(CloneIcons, ResolvesCommittedAndStagedNames) {
    auto icons = repository();
    // Upper case is accepted in both identifier and extension and is kept in the path, not folded
    // to lower case.
    EXPECT_EQ(*icons.assetURL("3C000000-0000-4000-8000-0000000000AB.PNG"),
              root() / "3C000000-0000-4000-8000-0000000000AB.PNG");
    EXPECT_EQ(*icons.assetURL(std::string(".pending/") + lowerName), root() / ".pending" / lowerName);
}

TEST_F(CloneIcons, RefusesEveryOtherName) {
    auto icons = repository();
    const std::string name = lowerName;
    // A name is an identifier with .png, optionally after exactly one ".pending/". That folder,
    // unlike the identifier, must match in case, and a doubled slash, a parent folder or an
    // identifier one digit short is refused.
    for (const std::string& refused :
         {std::string(), "/" + name, name + "/", ".pending//" + name, ".Pending/" + name, "pending/" + name,
          ".pending/.pending/" + name, "../" + name, "a/" + name, std::string("3c000000-0000-4000-8000-0000000000ab.jpg"),
          std::string("3c000000-0000-4000-8000-0000000000ab"), std::string("3c000000-0000-4000-8000-0000000000a.png"),
          std::string("not-a-uuid.png"), std::string(".png"), std::string(".."), std::string(".pending")}) {
        auto url = icons.assetURL(refused);
        EXPECT_TRUE(!url && isInvalidName(url.error())) << '"' << refused << '"';
    }
}

TEST_F(CloneIcons, StagesPromotesMeasuresAndRemoves) {
    auto icons = repository();
    auto staged = icons.stagePendingAsset(bytesOf("first"), pictureID);
    ASSERT_TRUE(staged);
    EXPECT_EQ(*staged, std::string(".pending/") + lowerName);
    // Staging again under the same identifier replaces the picture, and the folder listing shows
    // that no second file stays behind.
    staged = icons.stagePendingAsset(bytesOf("second picture"), pictureID);
    ASSERT_TRUE(staged);
    EXPECT_EQ(folderNames(root() / ".pending"), std::vector<std::string>{lowerName});
    EXPECT_EQ(fileBytes(root() / ".pending" / lowerName), "second picture");

    auto committed = icons.promotePendingAsset(*staged, pictureID);
    ASSERT_TRUE(committed);
    EXPECT_EQ(*committed, lowerName);
    EXPECT_EQ(fileBytes(root() / lowerName), "second picture");
    EXPECT_TRUE(folderNames(root() / ".pending").empty());

    auto size = icons.assetByteCount(*committed);
    ASSERT_TRUE(size);
    // "second picture" is 14 bytes long.
    EXPECT_EQ(*size, (CloneIconAssetSize{(root() / lowerName).string(), 14}));

    EXPECT_TRUE(icons.removeAssetIfPresent(*committed));
    EXPECT_FALSE(std::filesystem::exists(root() / lowerName));
    EXPECT_TRUE(icons.removeAssetIfPresent(*committed)) << "a missing file is no error";
    auto missing = icons.assetByteCount(*committed);
    ASSERT_FALSE(missing);
    // A missing file is an error when measuring, though not when removing, and carries the
    // system's code.
    EXPECT_EQ(std::get<Error>(missing.error()).systemCode, ENOENT);
}

TEST_F(CloneIcons, PromotingACommittedNameTouchesNothing) {
    auto icons = repository();
    writeBytes(root() / lowerName, "committed");
    auto promoted = icons.promotePendingAsset(lowerName, pictureID);
    ASSERT_FALSE(promoted);
    EXPECT_TRUE(isInvalidName(promoted.error()));
    // The listing also proves that the refused call created no .pending folder.
    EXPECT_EQ(folderNames(root()), std::vector<std::string>{lowerName});

    // A staged file that is not there: nothing is written.
    auto absent = icons.promotePendingAsset(std::string(".pending/") + lowerName, pictureID);
    ASSERT_FALSE(absent);
    // The name is well formed here, so the failure comes from the file system, and the committed
    // picture must survive it.
    EXPECT_FALSE(isInvalidName(absent.error()));
    EXPECT_EQ(fileBytes(root() / lowerName), "committed");
}

}  // namespace
}  // namespace velmar::app
