#pragma once

#include <QColor>
#include <QPushButton>
#include <string>

// The compact tinted buttons of the application list: the label in the style's colour on a
// faint fill of it that deepens while pressed, in a rounded outline of the same colour.
// The accent style takes the accent colour; the destructive style the colour it is given.
namespace velmar::app {

struct ApplicationListButtonLook {
    QColor colour;
    double fillOpacity = 0.07;
    double outlineOpacity = 0.24;

    bool operator==(const ApplicationListButtonLook&) const = default;
};

class ApplicationListButton : public QPushButton {
    Q_OBJECT

public:
    enum class Style { accent, destructive };
    static constexpr int buttonHeight = 36;
    static constexpr int horizontalPadding = 14;
    static constexpr int symbolSide = 12;

    // `colour` is used by the destructive style only.
    ApplicationListButton(Style style, QColor colour = {}, QWidget* parent = nullptr);
    static ApplicationListButtonLook look(Style style, const QColor& colour, bool pressed);
    ApplicationListButtonLook look() const { return look(style_, colour_, isDown()); }

    // A symbol before the text; while busy a turning indicator takes its place.
    void setSymbol(std::string name);
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    Style style_;
    QColor colour_;
    std::string symbol_;
    bool busy_ = false;
    int busyTimer_ = 0;
    int busyAngle_ = 0;
};

}  // namespace velmar::app
