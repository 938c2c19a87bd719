// Reading application bundles into records: what is accepted, what is refused and why.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "app/catalog/ApplicationMetadataReader.h"
#include "tests/app/store/StoreTestSupport.h"

namespace velmar::app::testing {
namespace {

// One bundle to write and the outcome of reading it. `expectedName` holds either the name the
// record must carry or the error that must come back.
struct MetadataCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::string bundleName;
    // Property list members as key and value pairs; the cases join the fragments below to build
    // them.
    std::string infoMembers;
    bool validatesIcon;
    // The icon file the bundle holds: none, a picture, or bytes that are no picture.
    enum class Icon { none, picture, broken } icon = Icon::none;
    Expected<std::string, ApplicationMetadataError> expectedName;
};

// The test compares accepted records with this identifier and with the version below, so a case
// that expects a name must include both fragments.
const std::string identified = "<key>CFBundleIdentifier</key><string>com.example.editor</string>";
const std::string versioned = "<key>CFBundleShortVersionString</key><string>2.1</string>";
// Named without an extension, while the test writes the file as AppIcon.icns.
const std::string iconNamed = "<key>CFBundleIconFile</key><string>AppIcon</string>";

class ApplicationMetadataReaderTest : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(ApplicationMetadataReaderTest, ReadsOrRefusesTheBundle) {
    const auto& param = GetParam();
    QTemporaryDir folder;
    // The folder's own name matters: its extension is checked, and its stem is the name of last
    // resort.
    auto bundle = std::filesystem::path(folder.path().toStdString()) / param.bundleName;
    writeApplicationBundle(bundle, param.infoMembers);
    auto icon = bundle / "Contents/Resources/AppIcon.icns";
    // The folder is made in every case, so a case without an icon differs from the others only by
    // the absent file.
    std::filesystem::create_directories(icon.parent_path());
    if (param.icon == MetadataCase::Icon::broken) writeBytes(icon, "not a picture");
    if (param.icon == MetadataCase::Icon::picture) {
        QImage picture(32, 32, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        // Asserted so that a Qt without an ICNS writer stops the test here, instead of looking
        // like a reader that refuses a good icon.
        ASSERT_TRUE(picture.save(QString::fromStdString(icon.string()), "ICNS"));
    }
    auto locator = ApplicationLocator::launchServices("com.example.editor");

    auto record = BundleApplicationMetadataReader(param.validatesIcon).readApplicationMetadata(bundle, locator);

    // A refused bundle has no record to look into, so the test ends once the error matches.
    if (!param.expectedName) {
        ASSERT_FALSE(record.hasValue());
        EXPECT_EQ(record.error(), param.expectedName.error());
        return;
    }
    ASSERT_TRUE(record.hasValue());
    EXPECT_EQ(record->name, *param.expectedName);
    EXPECT_EQ(record->bundleIdentifier, "com.example.editor");
    EXPECT_EQ(record->version, "2.1");
    // The locator must come back as it was passed in.
    EXPECT_EQ(record->locator, locator);
}

using Error = ApplicationMetadataError;
using Icon = MetadataCase::Icon;

// The first cases go down the order of names: display name, bundle name, file name. "Editor.APP"
// shows that the extension's case does not matter, and a name of blanks is refused rather than
// replaced by the file name. The bundle with no members lacks both identifier and version, so its
// error shows that the identifier is checked first. The two cases with a broken icon differ only
// in `validatesIcon`: with it the bundle is refused, without it the same bytes go unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Bundles, ApplicationMetadataReaderTest,
    ::testing::Values(
        MetadataCase{"DisplayNameFirst", "Editor.app",
                     identified + versioned + "<key>CFBundleDisplayName</key><string>Shown</string>"
                                              "<key>CFBundleName</key><string>Plain</string>",
                     false, Icon::none, std::string("Shown")},
        MetadataCase{"BundleNameNext", "Editor.app", identified + versioned + "<key>CFBundleName</key><string>Plain</string>",
                     false, Icon::none, std::string("Plain")},
        MetadataCase{"FileNameLast", "Editor.APP", identified + versioned, false, Icon::none, std::string("Editor")},
        MetadataCase{"SurroundingSpacesKept", "Editor.app",
                     identified + versioned + "<key>CFBundleName</key><string> Plain </string>", false, Icon::none,
                     std::string(" Plain ")},
        MetadataCase{"BlankName", "Editor.app", identified + versioned + "<key>CFBundleName</key><string>  </string>",
                     false, Icon::none, unexpected(Error::invalidApplication)},
        MetadataCase{"NotAnAppFolder", "Editor.bundle", identified + versioned, false, Icon::none,
                     unexpected(Error::invalidApplication)},
        MetadataCase{"IdentifierBeforeVersion", "Editor.app", "", false, Icon::none,
                     unexpected(Error::missingBundleIdentifier)},
        MetadataCase{"EmptyVersion", "Editor.app",
                     identified + "<key>CFBundleShortVersionString</key><string></string>", false, Icon::none,
                     unexpected(Error::missingVersion)},
        MetadataCase{"IconReadable", "Editor.app", identified + versioned + iconNamed, true, Icon::picture,
                     std::string("Editor")},
        MetadataCase{"NoIconNamedShowsTheGenericOne", "Editor.app", identified + versioned, true, Icon::none,
                     std::string("Editor")},
        MetadataCase{"BrokenIconRefused", "Editor.app", identified + versioned + iconNamed, true, Icon::broken,
                     unexpected(Error::invalidApplication)},
        MetadataCase{"BrokenIconIgnoredWithoutValidation", "Editor.app", identified + versioned + iconNamed, false,
                     Icon::broken, std::string("Editor")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmar::app::testing
