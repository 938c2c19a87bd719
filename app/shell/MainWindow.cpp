#include "app/shell/MainWindow.h"

namespace velmar::app {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("com.ostry.velma.main-window"));
    setWindowTitle(QStringLiteral("Velmar"));
    resize(defaultWidth, defaultHeight);
}

}  // namespace velmar::app
