#pragma once

#include <QColor>
#include <QObject>
#include <QTimer>

class QAbstractButton;

// A small progress indicator in place of a button's icon: spokes in one colour, turning
// while it runs. The caller gives the button its own icon back once it stops.
namespace velmar::app {

class ButtonActivityIndicator final : public QObject {
    Q_OBJECT
public:
    ButtonActivityIndicator(QAbstractButton& button, QColor colour, int side = 14);

    void setRunning(bool running);
    bool isRunning() const { return timer_.isActive(); }
    // Which of the turning pictures shows now.
    int frame() const { return frame_; }

    static constexpr int frameCount = 12;

private:
    void showFrame();

    QAbstractButton& button_;
    QColor colour_;
    int side_;
    int frame_ = 0;
    QTimer timer_;
};

}  // namespace velmar::app
