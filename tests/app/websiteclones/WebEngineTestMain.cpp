// The main of the website-clone tests: the browser engine on the offscreen platform, with a
// screen large enough for a window of every device preset, unless the test asks for another
// platform.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/websiteclones/PageAccessibility.h"

int main(int argc, char** argv) {
    const auto platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" VELMAR_OFFSCREEN_SCREENS);
    // The engine's sandbox does not run as root; ctest sets this too.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    velmar::app::exposeWebPagesToAssistiveTechnologies();
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
