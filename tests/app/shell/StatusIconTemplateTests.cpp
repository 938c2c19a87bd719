// The status item's one-colour image: the visible area it crops to and how brightness
// becomes opacity.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>

#include "app/shell/StatusIconTemplate.h"

namespace velmar::app {
namespace {

QImage filled(QSize size, QRect area, QColor colour) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(area, colour);
    return image;
}

struct BrightnessCase {
    const char* name;
    QColor colour;
    int expectedAlpha;
};

class TemplateBrightnessTest : public ::testing::TestWithParam<BrightnessCase> {};

TEST_P(TemplateBrightnessTest, TurnsBrightnessIntoOpacityOfBlack) {
    auto image = makeTemplateStatusIcon(filled({10, 10}, {0, 0, 10, 10}, GetParam().colour));
    ASSERT_TRUE(image);
    ASSERT_EQ(image->size(), QSize(54, 54));
    QColor centre = image->pixelColor(27, 27);
    EXPECT_EQ(centre.alpha(), GetParam().expectedAlpha);
    if (centre.alpha() > 0) {
        EXPECT_EQ(centre.red(), 0);
        EXPECT_EQ(centre.green(), 0);
        EXPECT_EQ(centre.blue(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Colours, TemplateBrightnessTest,
                         ::testing::Values(BrightnessCase{"white", QColor(255, 255, 255), 255},
                                           BrightnessCase{"red", QColor(255, 0, 0), 76},
                                           BrightnessCase{"green", QColor(0, 255, 0), 149},
                                           BrightnessCase{"blue", QColor(0, 0, 255), 29},
                                           BrightnessCase{"black", QColor(0, 0, 0), 0},
                                           BrightnessCase{"halfWhite", QColor(255, 255, 255, 128), 128}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TemplateGeometryTest, CropsToTheVisiblePixelsAndFitsTheLongerSideInto51Pixels) {
    // A 100 x 50 area inside a larger transparent image: scaled by 0.51 to 51 x 25.5,
    // centred at (1.5, 14.25).
    auto image = makeTemplateStatusIcon(filled({140, 90}, {20, 30, 100, 50}, Qt::white));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelColor(27, 27).alpha(), 255);
    EXPECT_EQ(image->pixelColor(27, 10).alpha(), 0);
    EXPECT_EQ(image->pixelColor(0, 27).alpha(), 0);
    EXPECT_EQ(image->pixelColor(53, 27).alpha(), 0);
    auto bounds = opaqueBounds(*image);
    ASSERT_TRUE(bounds);
    EXPECT_NEAR(bounds->width(), 52, 1);
    EXPECT_NEAR(bounds->height(), 26, 1);
}

TEST(TemplateGeometryTest, GivesNothingForAnImageWhoseAlphaNeverExceedsEight) {
    EXPECT_FALSE(makeTemplateStatusIcon(filled({8, 8}, {0, 0, 8, 8}, QColor(255, 255, 255, 8))));
    EXPECT_FALSE(makeTemplateStatusIcon(QImage()));
    EXPECT_EQ(opaqueBounds(filled({8, 8}, {3, 4, 1, 1}, QColor(255, 255, 255, 9))), QRect(3, 4, 1, 1));
}

}  // namespace
}  // namespace velmar::app

namespace velmar::app {
namespace {

// Drawn over a panel of the given colour, the icon's pixels as seen there.
QImage over(const QImage& icon, QColor panel) {
    QImage shown(icon.size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(panel);
    QPainter painter(&shown);
    painter.drawImage(0, 0, icon);
    return shown;
}

// How far the most distinct pixel stands from the panel, in grey levels.
int contrastWith(const QImage& shown, QColor panel) {
    int most = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            most = std::max(most, std::abs(qGray(shown.pixel(x, y)) - qGray(panel.rgb())));
    return most;
}

// Without the panel's colour the icon reads on a dark and on a light panel; with it, it takes
// that colour.
TEST(StatusIconForPanel, ReadsOnDarkAndLightPanels) {
    auto shape = makeTemplateStatusIcon(filled({140, 90}, {20, 30, 100, 50}, Qt::white));
    ASSERT_TRUE(shape);
    QImage icon = statusIconForPanel(*shape, std::nullopt);
    for (QColor panel : {QColor(Qt::black), QColor(30, 30, 30), QColor(Qt::white), QColor(230, 230, 230)})
        EXPECT_GT(contrastWith(over(icon, panel), panel), 150) << panel.name().toStdString();

    QImage told = statusIconForPanel(*shape, QColor(Qt::red));
    const QPoint middle(told.width() / 2, told.height() / 2);
    EXPECT_EQ(QColor(told.pixel(middle)).red(), 255);
    EXPECT_EQ(QColor(told.pixel(middle)).green(), 0);
}

// Both drawings keep the template's pixel ratio and its place: the outlined one covers the
// template's shape (grown by its outline), not a third of it in the top-left corner.
TEST(StatusIconForPanel, KeepsThePixelRatioAndTheShapesPlace) {
    auto shape = makeTemplateStatusIcon(filled({100, 100}, {0, 0, 100, 100}, Qt::white));
    ASSERT_TRUE(shape);
    ASSERT_EQ(shape->devicePixelRatio(), 3.0);
    auto shapeArea = opaqueBounds(*shape);
    ASSERT_TRUE(shapeArea);
    for (auto foreground : {std::optional<QColor>(), std::optional<QColor>(QColor(Qt::white))}) {
        QImage icon = statusIconForPanel(*shape, foreground);
        EXPECT_EQ(icon.size(), shape->size());
        EXPECT_EQ(icon.devicePixelRatio(), shape->devicePixelRatio());
        auto area = opaqueBounds(icon);
        ASSERT_TRUE(area);
        EXPECT_TRUE(area->contains(*shapeArea)) << area->width() << "x" << area->height();
        EXPECT_LE(area->width(), shapeArea->width() + 4);
    }
}

// An icon theme that has the status item's picture gives its shape (a full square here); one
// that does not leaves the application's icon, whose corners are clear.
TEST(StatusIconSource, FollowsTheIconThemeElseTheApplicationsIcon) {
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const QString themeName = QIcon::themeName();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto write = [&](const QString& relative, const QByteArray& bytes) {
        QDir(folder.path()).mkpath(QFileInfo(folder.filePath(relative)).path());
        QFile file(folder.filePath(relative));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(QStringLiteral("square/index.theme"),
          "[Icon Theme]\nName=square\nDirectories=symbolic/apps\n\n"
          "[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    write(QStringLiteral("square/symbolic/apps/") + QLatin1String(statusIconThemeName) + QStringLiteral(".svg"),
          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\" width=\"16\" height=\"16\">"
          "<rect width=\"16\" height=\"16\" fill=\"#bebebe\"/></svg>");
    QIcon::setThemeSearchPaths({folder.path()});

    QIcon::setThemeName(QStringLiteral("empty"));
    QImage application = statusIconSource();
    ASSERT_FALSE(application.isNull());
    EXPECT_EQ(application.pixelColor(1, 1).alpha(), 0);

    QIcon::setThemeName(QStringLiteral("square"));
    QImage themed = statusIconSource();
    ASSERT_FALSE(themed.isNull());
    EXPECT_GT(themed.pixelColor(1, 1).alpha(), 200);
    EXPECT_TRUE(makeTemplateStatusIcon(themed));

    QIcon::setThemeSearchPaths(searchPaths);
    QIcon::setThemeName(themeName);
}

}  // namespace
}  // namespace velmar::app
