/*
 * Lays checkable buttons in a row on a painted track, with a button group keeping at most one of
 * them chosen. The control paints just the track; each segment paints its own card, hover tint,
 * focus ring and label over it. Segment widths come from their labels, and the row's layout passes
 * them on as the control's minimum size.
 */
#include "app/kit/SegmentedControl.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "app/kit/FocusRing.h"
#include "app/kit/Palette.h"

namespace velmar::app {

namespace {

constexpr int trackInset = 2;
constexpr int segmentPadding = 14;
constexpr int segmentHeight = 26;
constexpr double trackRadius = 8;
constexpr double segmentRadius = 6;

QFont segmentFont(QFont font, bool chosen) {
    font.setPixelSize(12);
    font.setWeight(chosen ? QFont::DemiBold : QFont::Medium);
    return font;
}

}  // namespace

ControlSegment::ControlSegment(QWidget* parent) : QPushButton(parent) {
    setCheckable(true);
    // In a dialog an auto-default button would take Enter when focused.
    setAutoDefault(false);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize ControlSegment::sizeHint() const {
    // Measured in the heavier of the two weights, so choosing a segment never cuts its label.
    QFontMetrics metrics(segmentFont(font(), true));
    // A label 60 wide gives a segment of 60 + 2 * 14 = 88 by 26.
    return {metrics.horizontalAdvance(text()) + 2 * segmentPadding, segmentHeight};
}

void ControlSegment::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a unit inwards, so the one-unit outline falls on whole pixels and is not cut at the
    // edge.
    QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isChecked()) {
        QPainterPath path;
        path.addRoundedRect(bounds, segmentRadius, segmentRadius);
        painter.fillPath(path, Palette::cardBackground(palette()));
        painter.setPen(QPen(Palette::hairline(palette()), 1));
        painter.drawPath(path);
    } else if (isDown() || underMouse()) {
        QPainterPath path;
        path.addRoundedRect(bounds, segmentRadius, segmentRadius);
        painter.fillPath(path, withOpacity(palette().color(QPalette::Text), 0.06));
    }
    // Takes the full rectangle, since the ring moves itself inwards; drawn after the fill, which
    // would cover it.
    if (showsFocus(*this)) drawFocusRing(painter, QRectF(rect()), segmentRadius, palette());
    QColor text = palette().color(QPalette::Text);
    if (!isChecked()) text = withOpacity(text, 0.7);
    // Applied on top of the previous fade: a disabled segment that is not chosen has 0.7 * 0.4 =
    // 0.28 of the text's alpha.
    if (!isEnabled()) text = withOpacity(text, 0.4);
    painter.setPen(text);
    painter.setFont(segmentFont(font(), isChecked()));
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, this->text());
}

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(trackInset, trackInset, trackInset, trackInset);
    row_->setSpacing(trackInset);
    // Keeps the control from being squeezed below what its segments need, which would cut their
    // labels.
    row_->setSizeConstraint(QLayout::SetMinimumSize);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

ControlSegment* SegmentedControl::addSegment(const QString& objectName) {
    // The control owns the segment. It starts unchecked and without a label, and the group chooses
    // none by itself.
    auto* segment = new ControlSegment(this);
    segment->setObjectName(objectName);
    group_->addButton(segment);
    row_->addWidget(segment);
    return segment;
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), trackRadius, trackRadius);
    painter.fillPath(track, Palette::controlFill(palette()));
}

}  // namespace velmar::app
