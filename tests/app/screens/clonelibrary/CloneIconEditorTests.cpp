// The icon editor over a real store: the badge it writes into the draft, its steps and
// limits, the language change, and pictures imported off the main thread with their limits.
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include "app/screens/clonelibrary/CloneIconEditor.h"
#include "app/screens/clonelibrary/CustomIconImport.h"
#include "tests/app/screens/clonelibrary/CloneLibraryTestSupport.h"

namespace velmar::app::testing {
namespace {

// Drives a real CloneIconEditor, made by open() over the fixture's store, through clicks, keys and
// direct calls, and reads the results back from editor->draft(). Picture files are drawn into a
// temporary folder, and imports run through importAndWait because importPicture returns before the
// reading is done. Open an editor before touching `editor`: it is null until then. The
// refused-picture cases share this fixture and vary the file and the expected message.
class IconEditorTest : public CloneLibraryFixture {
protected:
    QTemporaryDir pictures;
    std::unique_ptr<CloneIconEditor> editor;

    // An override hides the base's SetUp from gtest, so the base's is called by hand, and first,
    // before the library is started.
    void SetUp() override {
        CloneLibraryFixture::SetUp();
        startLibrary();
    }
    // Replaces any editor opened earlier in the test. The editor is shown because isVisible() is
    // false for children of a window that is not, and one test checks the preview that way.
    void open(CloneIconDraft draft, AppLanguage language = AppLanguage::english) {
        editor = std::make_unique<CloneIconEditor>(*store, std::move(draft), CloneIconEditor::Source{}, language);
        editor->resize(560, 320);
        editor->show();
    }
    // Draws a blue square, as high as the picture and centred, on red. At 300 x 200 the blue runs
    // from x = 50 to 249, leaving 50 red columns on both sides; a square picture is all blue. The
    // width must be at least the height, or x would start below 0.
    QString picture(const char* name, QSize size, const char* format = "PNG") {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::red);
        for (int x = (size.width() - size.height()) / 2; x < (size.width() + size.height()) / 2; ++x)
            for (int y = 0; y < size.height(); ++y) image.setPixel(x, y, qRgb(0, 0, 255));
        auto path = pictures.filePath(QLatin1String(name));
        EXPECT_TRUE(image.save(path, format));
        return path;
    }
    // Runs the event loop until the import ends, for at most 10 seconds. The ASSERT returns from
    // this helper alone, so after a timeout the calling test still goes on to its own checks.
    void importAndWait(const QString& path) {
        editor->importPicture(path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->isImporting(); }, 10000));
    }
    CloneBadge defaultEnglishBadge() const {
        return CloneIconEditor::defaultBadge(AppLanguage::english, *store->services().localization);
    }
};

TEST_F(IconEditorTest, SwitchingADraftWithoutBadgeToBadgeModeWritesTheLanguagesDefault) {
    open(CloneIconDraft{CloneIconMode::source, std::nullopt, std::nullopt});
    EXPECT_FALSE(editor->draft().badge);  // creation writes nothing
    click(child(*editor, QStringLiteral("clone.iconMode.badge")));
    EXPECT_EQ(editor->draft().mode, CloneIconMode::badge);
    ASSERT_TRUE(editor->draft().badge);
    EXPECT_EQ(*editor->draft().badge, defaultEnglishBadge());
    // The expected badge above comes from the editor class's own defaultBadge, so the literal text
    // pins what that function gives.
    EXPECT_EQ(editor->draft().badge->content.value, "Work");

    // Leaving badge mode and coming back keeps the badge as it was.
    editor->scaleBadge(BadgeScaleDirection::increase);
    // The badge now differs from the default in its scale, so writing the default again on the way
    // back would show as a mismatch.
    auto badge = editor->draft().badge;
    click(child(*editor, QStringLiteral("clone.iconMode.source")));
    click(child(*editor, QStringLiteral("clone.iconMode.badge")));
    EXPECT_EQ(editor->draft().badge, badge);
}

TEST_F(IconEditorTest, ScaleStepsStayInTenthsAndMovesAndDragsStopAtTheEdges) {
    open(CloneIconDraft{});
    std::vector<double> scales;
    for (int i = 0; i < 5; ++i) {
        editor->scaleBadge(BadgeScaleDirection::increase);
        scales.push_back(editor->draft().badge->scale.value);
    }
    // Five steps give four new values: the fifth stays at the limit of 1.4. The comparison is
    // exact, so plain adding of 0.1 would fail, since 1.1 + 0.1 gives 1.2000000000000002 in
    // doubles.
    EXPECT_EQ(scales, (std::vector<double>{1.1, 1.2, 1.3, 1.4, 1.4}));

    // Both calls carry the same offset within one drag. An offset of 27.36 is expected to move the
    // badge by 1, from -1.046 to -0.046; adding the two would move it by 2.
    editor->handleBadgeDrag(QSizeF(27.36, 0), false);
    editor->handleBadgeDrag(QSizeF(27.36, 0), true);  // measured from the start, not added
    EXPECT_NEAR(editor->draft().badge->position.horizontal, -1.046 + 1, 1e-9);
    // Far past the limits in both directions, so the position must be exactly the limit values:
    // the minimum horizontally and 0 vertically.
    editor->handleBadgeDrag(QSizeF(-1000, 1000), true);
    EXPECT_EQ(editor->draft().badge->position.horizontal, CloneBadgePosition::minimumHorizontal);
    EXPECT_EQ(editor->draft().badge->position.vertical, 0);

    // By now the scale is 1.4 and the position is at its limits, so the reset has both to undo,
    // and the newly picked colour shows what it must leave.
    click(child(*editor, QStringLiteral("clone.badgeColor.2")));
    click(child(*editor, QStringLiteral("wizard.badgePosition.reset")));
    EXPECT_EQ(editor->draft().badge->position, CloneBadgePosition::standard());
    EXPECT_EQ(editor->draft().badge->scale, CloneBadgeScale::standard());
    EXPECT_EQ(editor->draft().badge->color, (BadgeColor{0.16, 0.66, 0.88}));  // the reset keeps the colour
}

TEST_F(IconEditorTest, TheTextFieldKeepsTheLanguagesLimitInUserPerceivedCharacters) {
    open(CloneIconDraft{});
    auto* field = child<QLineEdit>(*editor, QStringLiteral("clone.badgeText"));
    field->clear();
    field->setFocus();
    // Twelve letters against a limit of ten: K and L are dropped.
    QTest::keyClicks(field, QStringLiteral("abcdefghijKL"));
    EXPECT_EQ(editor->draft().badge->content.value, "abcdefghij");
    field->selectAll();
    // Typed as one input event: an emoji with its skin tone is one character each.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽"));
    // Eleven emoji go in and ten stay. Each is two code points and four UTF-16 units, so a limit
    // of ten counted in code points would keep five. QTest::keyClicks sends one UTF-16 unit per
    // event and would split them, hence the hand-made event.
    QApplication::sendEvent(field, &typed);
    EXPECT_EQ(editor->draft().badge->content.value, "👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽");
}

TEST_F(IconEditorTest, ALanguageChangeRenamesOnlyAnUntouchedDefaultBadge) {
    open(CloneIconDraft{});
    // The change goes through the store, not the editor, so the editor has to follow the store by
    // itself.
    store->setAppLanguage(AppLanguage::simplifiedChinese);
    auto chineseDefault = CloneIconEditor::defaultBadge(AppLanguage::simplifiedChinese, *store->services().localization);
    EXPECT_EQ(editor->draft().badge, chineseDefault);

    auto* field = child<QLineEdit>(*editor, QStringLiteral("clone.badgeText"));
    field->selectAll();
    // With typed text in place of the default, the switch back to English must not put the English
    // default in the field.
    QTest::keyClicks(field, QStringLiteral("abcde"));
    store->setAppLanguage(AppLanguage::english);
    EXPECT_EQ(editor->draft().badge->content.value, "abcde");
}

TEST_F(IconEditorTest, AnImportedPictureBecomesItsCentredSquareAt512Pixels) {
    open(CloneIconDraft{});
    QSignalSpy changes(editor.get(), &CloneIconEditor::draftChanged);
    importAndWait(picture("wide.png", QSize(300, 200)));
    EXPECT_EQ(editor->draft().mode, CloneIconMode::custom);
    ASSERT_TRUE(editor->draft().customIconPNGData);
    QImage icon;
    ASSERT_TRUE(icon.loadFromData(editor->draft().customIconPNGData->data(), int(editor->draft().customIconPNGData->size())));
    EXPECT_EQ(icon.size(), QSize(512, 512));
    // Column 5 of 512 falls about 2 columns into the 200-wide square, near x = 52 in the source,
    // which is blue. Squeezing the whole 300-wide picture would put it near x = 3, which is red.
    EXPECT_EQ(QColor(icon.pixel(5, 256)), QColor(Qt::blue));  // the red sides were cut away
    EXPECT_TRUE(child(*editor, QStringLiteral("clone.customIconPreview"))->isVisible());
    EXPECT_EQ(child<QPushButton>(*editor, QStringLiteral("clone.chooseCustomIcon"))->text().toStdString(), text("clone_icon.replace_image"_key));
}

struct RefusedPicture {
    const char* name;
    // Makes the file when the test runs, because the temporary folder belongs to the fixture and
    // does not exist yet when the parameters are listed.
    std::function<QString(const QTemporaryDir&)> make;
    TextKey message;
};

class RefusedPictures : public IconEditorTest, public ::testing::WithParamInterface<RefusedPicture> {};

TEST_P(RefusedPictures, ShowTheAlertAndLeaveTheDraftAlone) {
    // The draft holds a badge and some icon bytes, so a change of mode, a lost badge or a replaced
    // icon would all show in the comparison.
    CloneIconDraft before{CloneIconMode::badge, CloneBadge::standard(), Bytes{1, 2, 3}};
    open(before);
    importAndWait(GetParam().make(pictures));
    EXPECT_EQ(editor->draft(), before);
    ASSERT_NE(editor->importErrorBox(), nullptr);
    EXPECT_EQ(editor->importErrorBox()->informativeText().toStdString(), text(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedPictures,
    ::testing::Values(
        RefusedPicture{"notAnImage",
                       [](const QTemporaryDir& folder) {
                           // The name ends in .png, so the refusal has to come from the contents.
                           auto path = folder.filePath(QStringLiteral("notes.png"));
                           writeBytes(path.toStdString(), "just some text");
                           return path;
                       },
                       "clone_icon.import_error.detail"_key},
        RefusedPicture{"missing", [](const QTemporaryDir& folder) { return folder.filePath(QStringLiteral("gone.png")); },
                       "clone_icon.import_error.detail"_key},
        RefusedPicture{"fileOver20MiB",
                       [](const QTemporaryDir& folder) {
                           auto path = folder.filePath(QStringLiteral("huge.png"));
                           QFile file(path);
                           EXPECT_TRUE(file.open(QIODevice::WriteOnly));
                           // One byte over the limit. resize() sets the length without the test
                           // having to write that many bytes.
                           EXPECT_TRUE(file.resize(CustomIconImport::maximumFileByteCount + 1));
                           return path;
                       },
                       "clone_icon.import_error.too_large"_key},
        // A few bytes of header declaring 30,000 × 30,000 pixels: refused before decoding.
        RefusedPicture{"declaredTooLarge",
                       [](const QTemporaryDir& folder) {
                           // Decoded at one byte per pixel this would take 900,000,000 bytes, yet
                           // three pixels follow the header. The case expects the size message,
                           // not the general one that an unreadable picture gets.
                           auto path = folder.filePath(QStringLiteral("bomb.pgm"));
                           writeBytes(path.toStdString(), "P5\n30000 30000\n255\n\x01\x02\x03");
                           return path;
                       },
                       "clone_icon.import_error.too_large"_key}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IconEditorTest, TheWindowKeepsRunningWhileAPictureIsRead) {
    open(CloneIconDraft{});
    // A large picture takes a while to decode; the main thread's timer keeps ticking meanwhile.
    auto path = picture("large.png", QSize(4000, 3000));
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The timer fires when the main thread handles events. Had importPicture done all the work
    // itself, qWaitFor would find its condition met at once and ticks would stay 0.
    timer.start(5);
    QElapsedTimer clock;
    clock.start();
    editor->importPicture(path);
    // Taken straight after the call and later compared with the whole import's time, not with a
    // fixed limit, so the machine's speed matters less: 40 ms of 100 passes, 60 of 100 does not.
    auto returnedAfter = clock.elapsed();
    EXPECT_TRUE(editor->isImporting());
    EXPECT_FALSE(child<QPushButton>(*editor, QStringLiteral("clone.chooseCustomIcon"))->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !editor->isImporting(); }, 20000));
    // The call returned before the picture was half read.
    EXPECT_LT(returnedAfter * 2, clock.elapsed()) << returnedAfter << " ms of " << clock.elapsed();
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(editor->draft().mode, CloneIconMode::custom);
}

TEST_F(IconEditorTest, TheChooseButtonOpensAnImageDialogAndItsChoiceIsImported) {
    open(CloneIconDraft{CloneIconMode::custom, CloneBadge::standard(), std::nullopt});
    auto path = picture("square.png", QSize(64, 64));
    click(child(*editor, QStringLiteral("clone.chooseCustomIcon")));
    // Looked up right after the click, which must therefore return while the dialog is still open.
    auto* dialog = editor->window()->findChild<QFileDialog*>(QStringLiteral("clone.customIconDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->nameFilters().join(' ').contains(QStringLiteral("*.png")));
    dialog->selectFile(path);
    // accept() is protected in QFileDialog but public in QDialog, so it is called through the
    // base. It is virtual, and QFileDialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    // The draft began in custom mode without picture data, so the mode says nothing here and the
    // wait is for the data itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->draft().customIconPNGData.has_value(); }, 10000));
}

}  // namespace
}  // namespace velmar::app::testing
