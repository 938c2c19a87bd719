#include <QApplication>
#include <QPointer>

#include "app/shell/ApplicationOpenDialog.h"
#include "app/shell/MainWindow.h"
#include "app/shell/StatusItem.h"
#include "app/store/VelmarStore.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmar"));
    QApplication::setOrganizationDomain(QStringLiteral("com.ostry.velma"));
    // The application lives on in the status bar when its window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    // Loaded before the first window exists; kept for the life of the process.
    velmar::app::MainWindow window;
    auto store = velmar::app::VelmarStore::makeDefault([window = QPointer<QWidget>(&window)](bool multiple) {
        return velmar::app::chooseApplicationBundles(window.data(), multiple);
    });
    velmar::app::StatusItem statusItem;
    window.show();
    if (!statusItem.isShown()) QApplication::setQuitOnLastWindowClosed(true);
    return QApplication::exec();
}
