// The icon files we write must be readable by an independent icns reader: Qt's.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QSet>

#include "platform/image/IcnsRenderer.h"
#include "platform/image/decoders/RasterDecoder.h"
#include "tests/platform/image/TestImages.h"

namespace velmar::image {
namespace {

// Returns a deep copy, since the rendered bytes die with this function. ASSERT needs a void
// function, so a failure is recorded with EXPECT and gives an empty array.
QByteArray renderedIcon() {
    auto rendered = renderIcnsFile(testing::writePng(testing::gradientImage(300, 200)));
    EXPECT_TRUE(rendered) << rendered.error().message;
    if (!rendered) return {};
    return QByteArray(reinterpret_cast<const char*>(rendered->data()), static_cast<qsizetype>(rendered->size()));
}

TEST(QtIcnsReaderTest, ReadsEverySizeOfARenderedIcon) {
    // Checked first, so that a missing plugin is not mistaken for a bad icon file.
    ASSERT_TRUE(QImageReader::supportedImageFormats().contains("icns")) << "Qt's icns plugin is missing";
    QByteArray data = renderedIcon();
    // The buffer refers to data without owning it, so data must outlive the reader.
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    QImageReader reader(&buffer, "icns");
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    EXPECT_EQ(reader.imageCount(), 6);

    QSet<int> sizes;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << "image " << i << ": " << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height());
        sizes.insert(image.width());
    }
    // Six images and six different sides together rule out duplicates; the order is left open.
    EXPECT_EQ(sizes, (QSet<int>{16, 32, 128, 256, 512, 1024}));
}

}  // namespace
}  // namespace velmar::image

int main(int argc, char** argv) {
    // Must precede the application object, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
