/*
 * Restores, centres and saves the window's frame, using the caller's settings or ones it owns.
 * Nothing is saved until setFrameAutosaveName supplies a key. That call writes the current frame
 * at once, so a stored frame has to be restored before it or it is overwritten.
 */
#include "app/shell/MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace velmar::app {

// ownSettings_ is declared ahead of settings_, so it already exists when settings_ takes its
// pointer.
MainWindow::MainWindow(QSettings* settings, QWidget* parent)
    : QMainWindow(parent),
      ownSettings_(settings ? nullptr : std::make_unique<QSettings>()),
      settings_(settings ? settings : ownSettings_.get()) {
    setObjectName(QLatin1String(mainWindowIdentifier));
    setWindowTitle(QStringLiteral("Velmar"));
    resize(defaultWidth, defaultHeight);
}

bool MainWindow::setFrameUsingName(const QString& name) {
    QByteArray frame = settings_->value(name).toByteArray();
    // Geometry that is absent or that Qt rejects both give false, which tells the caller to centre
    // instead.
    return !frame.isEmpty() && restoreGeometry(frame);
}

void MainWindow::center() {
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = frameGeometry();
    // In an available area of 1920 by 1040 at the origin, a frame of 1180 by 760 lands at (370,
    // 140).
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void MainWindow::setFrameAutosaveName(const QString& name) {
    frameAutosaveName_ = name;
    saveFrame();
}

void MainWindow::saveFrame() {
    if (frameAutosaveName_.isEmpty()) return;
    settings_->setValue(frameAutosaveName_, saveGeometry());
}

void MainWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    saveFrame();
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    saveFrame();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    saveFrame();
    QMainWindow::closeEvent(event);
}

}  // namespace velmar::app
