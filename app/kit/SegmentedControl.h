#pragma once

#include <QPushButton>
#include <QWidget>

class QButtonGroup;
class QHBoxLayout;

namespace velmar::app {

// One segment of a segmented control: a checkable button drawn as a part of the track, the
// chosen one raised on a card. It is as wide as its label needs, so the label is never cut.
class ControlSegment final : public QPushButton {
public:
    explicit ControlSegment(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A row of mutually exclusive segments on a rounded track ("Applications | Websites").
class SegmentedControl final : public QWidget {
public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    // A new segment at the end, named `objectName`.
    ControlSegment* addSegment(const QString& objectName);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* row_;
    QButtonGroup* group_;
};

}  // namespace velmar::app
