#include <QApplication>

#include "app/shell/MainWindow.h"
#include "app/shell/StatusItem.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmar"));
    QApplication::setOrganizationDomain(QStringLiteral("com.ostry.velma"));
    // The application lives on in the status bar when its window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    velmar::app::StatusItem statusItem;
    velmar::app::MainWindow window;
    window.show();
    if (!statusItem.isShown()) QApplication::setQuitOnLastWindowClosed(true);
    return QApplication::exec();
}
