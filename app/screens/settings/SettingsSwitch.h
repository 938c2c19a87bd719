#pragma once

#include <QCheckBox>

namespace velmar::app {

// A checkbox drawn as a switch: a rounded track, filled in the brand colour when on, with
// a knob at its end. Keyboard and accessibility are the checkbox's.
class SettingsSwitch final : public QCheckBox {
    Q_OBJECT
public:
    explicit SettingsSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {38, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& point) const override { return rect().contains(point); }
};

}  // namespace velmar::app
