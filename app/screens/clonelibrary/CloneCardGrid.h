#pragma once

#include <QWidget>

namespace velmar::app {

// The clone library's grid: holds the cards and paints their shadows beneath them, so that
// a card whose icon or status changes repaints only that, however many cards there are.
class CloneCardGrid final : public QWidget {
    Q_OBJECT
public:
    explicit CloneCardGrid(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace velmar::app
