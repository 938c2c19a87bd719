#pragma once

#include <optional>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QProxyStyle>

class QAbstractButton;
class QPalette;

// The three button looks of the screens: primary for a screen's main action, quiet for
// secondary ones, destructive for actions that remove something. A button gets one with
// applyButtonRole; the proxy style draws it from its label and its pressed state.
namespace velmar::app {

enum class ButtonRole { primary, quiet, destructive };

// How a button of a role looks, pressed or not.
struct ButtonLook {
    int fontPixelSize = 13;
    QFont::Weight fontWeight = QFont::DemiBold;
    QColor foreground;
    int horizontalPadding = 16;
    int height = 38;
    QBrush background;
    bool outlined = false;
    QColor outline;
    double cornerRadius = 10;
    // An invalid colour: no shadow.
    QColor shadowColour;
    double shadowRadius = 0;
    QPointF shadowOffset;
    double scale = 1;
};

ButtonLook buttonLook(ButtonRole role, bool pressed, const QPalette& palette, const QRectF& bounds = {});

// Draws and sizes the push buttons that carry a role; others as the base style does.
class ButtonRoleStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
};

// Gives the button the role's look: font, size, the drawing style and, for the roles that
// have one, a shadow that follows the pressed state.
void applyButtonRole(QAbstractButton& button, ButtonRole role);

// The role a button was given, if any.
std::optional<ButtonRole> buttonRole(const QWidget* widget);

}  // namespace velmar::app
