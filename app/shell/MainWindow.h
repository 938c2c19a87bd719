#pragma once

#include <QMainWindow>

namespace velmar::app {

// The one main window of the application.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 760;

    explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace velmar::app
