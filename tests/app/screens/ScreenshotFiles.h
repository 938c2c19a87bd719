#pragma once

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>

// The screenshots the screen tests keep under the build folder, as artefacts to look at.
// The including test target defines VELMAR_BUILD_DIR.
namespace velmar::app::testing {

inline QString screenshotPathIn(const QString& folder, const QString& name) {
    QString path = QDir(QStringLiteral(VELMAR_BUILD_DIR)).filePath(QStringLiteral("screenshots/") + folder + '/' + name);
    QDir().mkpath(QFileInfo(path).path());
    return path;
}

// Saves the widget's picture and checks it is not blank: more than `fewestColours` colours
// among a sample of its pixels.
inline void saveScreenshotIn(QWidget& widget, const QString& folder, const QString& name,
                             std::size_t fewestColours = 8) {
    QApplication::processEvents();
    QImage shot = widget.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), fewestColours) << name.toStdString() << " looks blank";
    auto path = screenshotPathIn(folder, name);
    ASSERT_TRUE(shot.save(path));
    std::printf("screenshot: %s\n", path.toUtf8().constData());
}

}  // namespace velmar::app::testing
