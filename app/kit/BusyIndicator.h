#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace velmar::app {

// The small turning arc shown on a button or beside a list while work runs; it turns only
// while it is shown.
class BusyIndicator final : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int side, QColor colour, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int side_;
    QColor colour_;
    int angle_ = 0;
    QTimer timer_;
};

}  // namespace velmar::app
