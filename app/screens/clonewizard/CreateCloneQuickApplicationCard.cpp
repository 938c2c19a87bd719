/*
 * Draws one application tile by hand: background, outline, icon, elided name and selection mark
 * all come from paintEvent, with no child widgets. A click does not change the look by itself; the
 * owner calls setSelected, which stores the flag and asks for a repaint. The icon is rendered
 * through a temporary AppIconView into a cached pixmap, so later repaints only copy it.
 */
#include "app/screens/clonewizard/CreateCloneQuickApplicationCard.h"

#include <QPainter>
#include <QPainterPath>

#include "app/kit/AppIconView.h"
#include "app/kit/Palette.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/clonewizard/WizardStepMarks.h"

namespace velmar::app {

CreateCloneQuickApplicationCard::CreateCloneQuickApplicationCard(ApplicationDescriptor application,
                                                                 std::optional<QImage> applicationIcon, QWidget* parent)
    : QAbstractButton(parent), application_(std::move(application)), icon_(std::move(applicationIcon)) {
    // Reads the member, because the parameter has already been moved from.
    setObjectName(QStringLiteral("wizard.quickApplication.") + qText(application_.bundleIdentifier));
    setAccessibleName(qText(application_.name));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(66);
}

void CreateCloneQuickApplicationCard::setSelected(bool selected, const QString& selectedText,
                                                  const QString& notSelectedText) {
    selected_ = selected;
    // The mark is only painted, so the description carries the selected state to assistive
    // technology.
    setAccessibleDescription(selected ? selectedText : notSelectedText);
    update();
}

void CreateCloneQuickApplicationCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = WizardStepMarks::accent();
    // The inset of 1 leaves room for the outer half of the widest pen, 2, which would otherwise be
    // clipped at the widget's edge.
    QRectF bounds = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(bounds, 12, 12);
    painter.fillPath(shape, selected_ ? withOpacity(accent, 0.08) : Palette::cardBackground(palette()));
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlphaF(0.08f);
    painter.setPen(selected_ ? QPen(accent, 1.5) : QPen(outline, 1));
    // Focus replaces the pen chosen for selection; the fill and the mark still tell a selected
    // card from an unselected one.
    if (hasFocus()) painter.setPen(QPen(accent, 2));
    painter.drawPath(shape);

    // The icon as the kit's icon view draws it, without its badge.
    const double ratio = devicePixelRatioF();
    // The cache depends on the pixel ratio, so a move to a screen with another ratio renders it
    // again. At ratio 2 the pixmap holds 72 x 72 pixels and still draws as 36 x 36.
    if (picture_.isNull() || picture_.devicePixelRatio() != ratio) {
        picture_ = QPixmap(QSize(36, 36) * ratio);
        picture_.setDevicePixelRatio(ratio);
        // A new pixmap has undefined contents, so it is cleared before the icon goes on top.
        picture_.fill(Qt::transparent);
        AppIconView icon({application_.symbolName, application_.accent, icon_, 36, std::nullopt});
        icon.resize(36, 36);
        QPainter iconPainter(&picture_);
        icon.render(&iconPainter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    const int iconX = 13;
    const int iconY = (height() - 36) / 2;
    painter.drawPixmap(iconX, iconY, picture_);

    QFont font = this->font();
    font.setPointSizeF(12);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    const int markSide = 17;
    // The name gets what the icon and the mark leave. At width 220 it starts at 60 and is 124
    // wide, ending at 184, 6 before the mark at 190.
    QRect textRect(iconX + 36 + 11, 0, width() - (iconX + 36 + 11) - 13 - markSide - 6, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(qText(application_.name), Qt::ElideRight, textRect.width()));
    QRect mark(width() - 13 - markSide, (height() - markSide) / 2, markSide, markSide);
    painter.drawPixmap(mark, symbolPixmap(selected_ ? "checkmark.circle.fill" : "circle", markSide,
                                          selected_ ? accent : palette().color(QPalette::PlaceholderText),
                                          devicePixelRatioF()));
}

}  // namespace velmar::app
