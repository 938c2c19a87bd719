// Choosing a registered application's bundle again: what the chosen folder must be.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/shell/ApplicationOpenDialog.h"
#include "app/store/ApplicationRegistry.h"
#include "tests/app/model/StateTestSupport.h"

namespace velmar::app {
namespace {

struct ChoiceCase {
    const char* name;
    std::optional<std::string> chosen;  // a folder below the fixture root; none: cancelled
    std::optional<std::string> expectedName;  // none: refused (or nothing when cancelled)
};

class ApplicationOpenDialogTest : public ::testing::TestWithParam<ChoiceCase> {
protected:
    QTemporaryDir root;
    std::filesystem::path folder(const std::string& name) { return std::filesystem::path(root.path().toStdString()) / name; }

    void writeBundle(const std::string& name, const std::string& keys) { testing::writeApplicationBundle(folder(name), keys); }

    void SetUp() override {
        writeBundle("Chrome.app",
                    "<key>CFBundleIdentifier</key><string>com.google.Chrome</string>"
                    "<key>CFBundleName</key><string>Google Chrome</string>"
                    "<key>CFBundleShortVersionString</key><string>120.1</string>");
        writeBundle("Unnamed.app", "<key>CFBundleIdentifier</key><string>com.google.chrome</string>");
        writeBundle("Other.app", "<key>CFBundleIdentifier</key><string>com.example.other</string>");
        writeBundle("Plain", "<key>CFBundleIdentifier</key><string>com.google.chrome</string>");
        std::filesystem::create_directories(folder("Broken.app"));
    }
};

TEST_P(ApplicationOpenDialogTest, AcceptsOnlyTheExpectedApplicationBundle) {
    const auto& param = GetParam();
    std::optional<std::filesystem::path> chosen;
    if (param.chosen) chosen = folder(*param.chosen);
    ApplicationOpenDialog dialog([&] { return chosen; });

    auto result = dialog.chooseReplacementApplication("com.google.chrome");

    if (!param.chosen) {
        ASSERT_TRUE(result.hasValue());
        EXPECT_EQ(*result, std::nullopt);
        return;
    }
    if (!param.expectedName) {
        EXPECT_FALSE(result.hasValue());
        return;
    }
    ASSERT_TRUE(result.hasValue());
    ASSERT_TRUE(result->has_value());
    const auto& record = **result;
    EXPECT_EQ(record.name, *param.expectedName);
    EXPECT_TRUE(equalIgnoringCase(record.bundleIdentifier, "com.google.chrome"));
    // Found again by where it was chosen.
    EXPECT_EQ(record.locator, ApplicationLocator::securityScopedBookmark(bytesOf(chosen->string())));
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ApplicationOpenDialogTest,
    ::testing::Values(ChoiceCase{"cancelled", std::nullopt, std::nullopt},
                      ChoiceCase{"expectedInOtherCase", "Chrome.app", "Google Chrome"},
                      ChoiceCase{"nameFromFolder", "Unnamed.app", "Unnamed"},
                      ChoiceCase{"otherApplication", "Other.app", std::nullopt},
                      ChoiceCase{"notABundle", "Plain", std::nullopt},
                      ChoiceCase{"unreadableInfo", "Broken.app", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app
