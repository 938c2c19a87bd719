/*
 * Checks the values that describe workspaces, application locators, interface settings and the
 * helper's status: their JSON forms, their raw values and what counts as equal. Locators are
 * written, compared with the exact text and read back, while malformed input must give a decoding
 * error. The equality tests change one property at a time, so a comparison that leaves a property
 * out shows up as a failure.
 */
#include <gtest/gtest.h>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/InterfaceSettings.h"
#include "app/model/Workspace.h"
#include "tests/app/model/ModelTestSupport.h"

namespace velmar::app {
namespace {

using testing::decoded;
using testing::decodingError;
using testing::encoded;

TEST(ApplicationLocatorJson, HasOneMemberNamedAfterTheCase) {
    auto byIdentifier = ApplicationLocator::launchServices("com.example.notes");
    EXPECT_EQ(encoded(byIdentifier), R"({"launchServices":{"bundleIdentifier":"com.example.notes"}})");
    EXPECT_EQ(decoded<ApplicationLocator>(encoded(byIdentifier)), byIdentifier);

    auto bookmark = ApplicationLocator::securityScopedBookmark(bytesOf("bm"));
    // The two bytes of "bm" become the base64 text Ym0 and one padding sign.
    EXPECT_EQ(encoded(bookmark), R"({"securityScopedBookmark":{"_0":"Ym0="}})");
    EXPECT_EQ(decoded<ApplicationLocator>(encoded(bookmark)), bookmark);

    // Empty bytes are still a value: the member is written as an empty string and reads back as
    // the same case, not as a missing bookmark.
    auto empty = ApplicationLocator::securityScopedBookmark({});
    EXPECT_EQ(encoded(empty), R"({"securityScopedBookmark":{"_0":""}})");
    EXPECT_EQ(decoded<ApplicationLocator>(encoded(empty)), empty);
}

TEST(ApplicationLocatorJson, NeedsExactlyOneCase) {
    // The count covers known case names alone. Two known names fail, an unknown name by itself
    // counts as none and fails with the same message, and a known name beside an unknown one is
    // read.
    EXPECT_EQ(decodingError<ApplicationLocator>(
                  R"({"launchServices":{"bundleIdentifier":"a"},"securityScopedBookmark":{"_0":""}})"),
              "Invalid number of keys found, expected one.");
    EXPECT_EQ(decodingError<ApplicationLocator>(R"({"other":{}})"), "Invalid number of keys found, expected one.");
    EXPECT_EQ(decodingError<ApplicationLocator>(R"({"launchServices":{"bundleIdentifier":"a"},"other":1})"),
              std::nullopt);
    // Here the case is recognised but its content is not usable: a missing identifier, a null, and
    // text that is not base64.
    EXPECT_TRUE(decodingError<ApplicationLocator>(R"({"launchServices":{}})"));
    EXPECT_TRUE(decodingError<ApplicationLocator>(R"({"launchServices":null})"));
    EXPECT_TRUE(decodingError<ApplicationLocator>(R"({"securityScopedBookmark":{"_0":"not base64!"}})"));
}

TEST(ApplicationLocator, ComparesCaseAndBytes) {
    // Both hold the same letter, so the case itself must take part in the comparison.
    EXPECT_NE(ApplicationLocator::launchServices("a"), ApplicationLocator::securityScopedBookmark(bytesOf("a")));
    EXPECT_NE(ApplicationLocator::securityScopedBookmark(bytesOf("ab")),
              ApplicationLocator::securityScopedBookmark(bytesOf("ac")));
}

TEST(RawValues, ConvertOnlyOnExactMatch) {
    EXPECT_EQ(fromRawValue<AppLanguage>("zh-Hans"), AppLanguage::simplifiedChinese);
    EXPECT_EQ(fromRawValue<AppLanguage>("zh-hans"), std::nullopt);
    EXPECT_EQ(rawValue(AppLanguage::english), "en");
    EXPECT_EQ(fromRawValue<SidebarSection>("applicationUninstall"), SidebarSection::applicationUninstall);
    // The order is part of the expectation, not just the set of accents.
    EXPECT_EQ(allCases<WorkspaceAccent>(),
              (std::array{WorkspaceAccent::indigo, WorkspaceAccent::cyan, WorkspaceAccent::coral, WorkspaceAccent::mint,
                          WorkspaceAccent::amber}));
}

TEST(WorkspaceAccentJson, IsTheRawValue) {
    EXPECT_EQ(rawValueJson(WorkspaceAccent::coral), "coral");
    EXPECT_EQ(rawValueFromJson<WorkspaceAccent>("mint", "accent"), WorkspaceAccent::mint);
    EXPECT_THROW(rawValueFromJson<WorkspaceAccent>("Mint", "accent"), json::FieldError);
}

TEST(Workspace, EqualityFollowsEntryOrderAndLaunchState) {
    WorkspaceEntry first{.id = Uuid::random(), .title = "A"};
    WorkspaceEntry second{.id = Uuid::random(), .title = "B"};
    Workspace workspace{Uuid::random(), "Work", WorkspaceAccent::indigo, {first, second}};
    Workspace reordered = workspace;
    // Same identifier, title, accent and entries; just the order of the entries differs.
    reordered.entries = {second, first};
    EXPECT_NE(workspace, reordered);

    WorkspaceEntry running = first;
    running.launchState = LaunchState::running;
    EXPECT_NE(first, running);
}

TEST(HelperStatus, ComparesCaseAndVersion) {
    EXPECT_EQ(HelperStatus::installed("1.2"), HelperStatus::installed("1.2"));
    EXPECT_NE(HelperStatus::installed("1.2"), HelperStatus::installed("1.3"));
    EXPECT_NE(HelperStatus::notInstalled(), HelperStatus::unavailable());
    // A default-made status must equal notInstalled, so code that has not asked yet starts from
    // that case.
    EXPECT_EQ(HelperStatus{}, HelperStatus::notInstalled());
}

}  // namespace
}  // namespace velmar::app
