#pragma once

#include <QMainWindow>
#include <QSettings>
#include <memory>

#include "app/shell/MainWindowRegistry.h"

namespace velmar::app {

// The one main window of the application. Its frame is kept in the settings under the
// autosave name once the registry placed it.
class MainWindow : public QMainWindow, public MainWindowPositioning {
    Q_OBJECT
public:
    static constexpr int defaultWidth = 1180;
    static constexpr int defaultHeight = 760;

    // `settings` none: the application's own.
    explicit MainWindow(QSettings* settings = nullptr, QWidget* parent = nullptr);

    bool setFrameUsingName(const QString& name) override;
    void center() override;
    void setFrameAutosaveName(const QString& name) override;

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void saveFrame();

    std::unique_ptr<QSettings> ownSettings_;
    QSettings* settings_;
    QString frameAutosaveName_;
};

}  // namespace velmar::app
