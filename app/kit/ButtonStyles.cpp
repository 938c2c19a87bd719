/*
 * Gives buttons their role looks by way of a dynamic property. applyButtonRole stores the role
 * there, sets font and height and installs the proxy style, which looks the role up again whenever
 * it draws or measures. Both sides take their values from buttonLook, so the drawing, the size and
 * the shadow agree. The shadow is a graphics effect on the button rather than part of the style's
 * drawing, so it is refreshed from the pressed and released signals. Widgets without the property
 * go to the base style.
 */
#include "app/kit/ButtonStyles.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include "app/kit/FocusRing.h"
#include "app/kit/Palette.h"

namespace velmar::app {

namespace {

constexpr char rolePropertyName[] = "velmarButtonRole";

// Shadows in points are a blur radius; the effect's blur is about twice that.
constexpr double blurPerShadowRadius = 2.0;

// Leaves out the bounds because just the shadow fields are read here. The button owns its effect:
// setting a null one deletes it, and an existing shadow is adjusted in place instead of being
// replaced at each press.
void updateShadow(QAbstractButton& button, ButtonRole role) {
    const ButtonLook look = buttonLook(role, button.isDown(), button.palette());
    if (!look.shadowColour.isValid()) {
        button.setGraphicsEffect(nullptr);
        return;
    }
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(button.graphicsEffect());
    if (!shadow) {
        shadow = new QGraphicsDropShadowEffect(&button);
        button.setGraphicsEffect(shadow);
    }
    shadow->setColor(look.shadowColour);
    shadow->setBlurRadius(look.shadowRadius * blurPerShadowRadius);
    shadow->setOffset(look.shadowOffset);
}

}  // namespace

ButtonLook buttonLook(ButtonRole role, bool pressed, const QPalette& palette, const QRectF& bounds) {
    ButtonLook look;
    switch (role) {
        case ButtonRole::primary: {
            look.foreground = Qt::white;
            // Runs from corner to corner of the bounds. With the default empty bounds it has no
            // length, so a caller that fills with this background must pass the real rectangle.
            QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
            gradient.setColorAt(0, Palette::brand());
            gradient.setColorAt(1, Palette::brandDeep());
            look.background = gradient;
            look.shadowColour = withOpacity(Palette::brandDeep(), pressed ? 0.12 : 0.25);
            break;
        }
        case ButtonRole::quiet:
            look.fontWeight = QFont::Medium;
            look.foreground = palette.color(QPalette::ButtonText);
            look.horizontalPadding = 14;
            look.height = 36;
            look.background = withOpacity(Palette::controlFill(palette), pressed ? 0.75 : 0.48);
            look.outlined = true;
            look.outline = Palette::hairline(palette);
            // Returns before the shared shadow and scale lines, so a quiet button keeps an invalid
            // shadow colour and a scale of 1, and shows a press by its fill alone.
            return look;
        case ButtonRole::destructive:
            look.foreground = Qt::white;
            look.background = withOpacity(Palette::destructive(), pressed ? 0.72 : 0.9);
            look.shadowColour = withOpacity(Palette::destructive(), pressed ? 0.1 : 0.2);
            break;
    }
    look.shadowRadius = pressed ? 3 : 7;
    look.shadowOffset = pressed ? QPointF(0, 1) : QPointF(0, 3);
    look.scale = pressed ? 0.98 : 1.0;
    return look;
}

std::optional<ButtonRole> buttonRole(const QWidget* widget) {
    if (!widget) return std::nullopt;
    const QVariant value = widget->property(rolePropertyName);
    // Tests whether the property exists, not its value: primary is stored as 0, the same number an
    // unset property would convert to.
    if (!value.isValid()) return std::nullopt;
    return static_cast<ButtonRole>(value.toInt());
}

void ButtonRoleStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    const auto role = buttonRole(widget);
    const auto* buttonOption = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (element != CE_PushButton || !role || !buttonOption)
        return QProxyStyle::drawControl(element, option, painter, widget);

    const bool pressed = option->state & State_Sunken;
    // Half a unit in on each side, so that the outline, one wide and centred on its path, stays
    // inside the rectangle: for a width of 100 the path runs from 0.5 to 99.5 and the line covers
    // 0 to 100.
    const QRectF bounds = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const ButtonLook look = buttonLook(*role, pressed, option->palette, bounds);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (!(option->state & State_Enabled)) painter->setOpacity(0.45);
    // Pressed buttons shrink about their centre.
    painter->translate(bounds.center());
    painter->scale(look.scale, look.scale);
    painter->translate(-bounds.center());

    QPainterPath shape;
    shape.addRoundedRect(bounds, look.cornerRadius, look.cornerRadius);
    painter->fillPath(shape, look.background);
    if (look.outlined) painter->strokePath(shape, QPen(look.outline, 1));
    // Needs both flags, so focus that came by a mouse click shows no ring. An outlined button gets
    // the ring in palette colours, a filled one an inner ring in its label colour.
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
        if (look.outlined)
            drawFocusRing(*painter, bounds, look.cornerRadius, option->palette);
        else
            drawInnerFocusRing(*painter, bounds, look.cornerRadius, look.foreground);
    }

    // The widget can be used without a null check from here on, since buttonRole finds no role for
    // a null one.
    QFont font = widget->font();
    painter->setFont(font);
    painter->setPen(look.foreground);
    painter->drawText(bounds, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, buttonOption->text);
    painter->restore();
}

QSize ButtonRoleStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                                        const QWidget* widget) const {
    const auto role = buttonRole(widget);
    if (type != CT_PushButton || !role) return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    // Measured as unpressed, so a press cannot change the layout. A contents width of 100 gives
    // 132 by 38 for a primary button and 128 by 36 for a quiet one.
    const ButtonLook look = buttonLook(*role, false, option->palette);
    // As wide as the label and its paddings, exactly the role's height.
    return {contentsSize.width() + 2 * look.horizontalPadding, look.height};
}

int ButtonRoleStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    // The role's look brings its own padding and outline, so the style reports no margin, frame or
    // default-button border on top of them.
    if (buttonRole(widget) && (metric == PM_ButtonMargin || metric == PM_DefaultFrameWidth ||
                               metric == PM_ButtonDefaultIndicator))
        return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void applyButtonRole(QAbstractButton& button, ButtonRole role) {
    // Comes before the style is set, because the style recognises the button by this property.
    button.setProperty(rolePropertyName, static_cast<int>(role));
    const ButtonLook look = buttonLook(role, false, button.palette());
    QFont font = button.font();
    font.setPixelSize(look.fontPixelSize);
    font.setWeight(look.fontWeight);
    button.setFont(font);
    // A button that already has the style keeps it; the style holds no role itself and follows the
    // property. Otherwise the new style needs a parent, as setStyle does not take ownership.
    if (!qobject_cast<ButtonRoleStyle*>(button.style())) {
        // The style lives as long as the button.
        auto* style = new ButtonRoleStyle();
        style->setParent(&button);
        button.setStyle(style);
    }
    button.setFixedHeight(look.height);
    button.setCursor(Qt::PointingHandCursor);
    updateShadow(button, role);
    // The button is both sender and context, so the connection ends with it and the captured
    // reference stays valid. isDown() already has its new value when either signal is sent.
    QObject::connect(&button, &QAbstractButton::pressed, &button, [&button, role] { updateShadow(button, role); });
    QObject::connect(&button, &QAbstractButton::released, &button, [&button, role] { updateShadow(button, role); });
}

}  // namespace velmar::app
