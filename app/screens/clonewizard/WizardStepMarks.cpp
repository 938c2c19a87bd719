#include "app/screens/clonewizard/WizardStepMarks.h"

#include <QPainter>
#include <QPainterPath>

#include "app/kit/SymbolIcons.h"

namespace velmar::app {
namespace {

constexpr int circle = 22;
constexpr int connectorWidth = 30;
constexpr int gap = 7;
constexpr int markSpacing = 8;

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

}  // namespace

QColor WizardStepMarks::accent() { return QColor::fromRgbF(0.36f, 0.32f, 0.94f); }

WizardStepMarks::WizardStepMarks(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("wizard.stepMarks"));
    setFixedSize(sizeHint());
}

QSize WizardStepMarks::sizeHint() const {
    return {3 * circle + 2 * (gap + connectorWidth) + 2 * markSpacing, circle};
}

void WizardStepMarks::setStep(int step) {
    step_ = step;
    setAccessibleName(QStringLiteral("%1 / 3").arg(std::clamp(step, 1, 3)));
    update();
}

void WizardStepMarks::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor neutral = isDark(palette()) ? QColor::fromRgbF(0.2f, 0.2f, 0.2f) : QColor::fromRgbF(0.96f, 0.96f, 0.96f);
    QColor faint = palette().color(QPalette::WindowText);
    faint.setAlphaF(0.08f);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    int x = 0;
    for (int n = 1; n <= 3; ++n) {
        QRectF disc(x, 0, circle, circle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(n > step_ ? neutral : accent());
        painter.drawEllipse(disc);
        if (n < step_) {
            painter.drawPixmap(disc.adjusted(6, 6, -6, -6).toRect(),
                               symbolPixmap("checkmark", 10, Qt::white, devicePixelRatioF()));
        } else {
            QFont font = this->font();
            font.setPointSizeF(9);
            font.setBold(true);
            painter.setFont(font);
            painter.setPen(n == step_ ? QColor(Qt::white) : secondary);
            painter.drawText(disc, Qt::AlignCenter, QString::number(n));
        }
        x += circle;
        if (n < 3) {
            x += gap;
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(x, circle / 2.0 - 1, connectorWidth, 2), 1, 1);
            painter.fillPath(capsule, n < step_ ? accent() : faint);
            x += connectorWidth + markSpacing;
        }
    }
}

}  // namespace velmar::app
