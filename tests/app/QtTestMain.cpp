// The main of every Qt test program: a QApplication on the offscreen platform, or the one
// VELMAR_TEST_QPA_PLATFORM names.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // A run under a real display and the platform's accessibility bridge names its platform.
    const QByteArray platform = qgetenv("VELMAR_TEST_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
