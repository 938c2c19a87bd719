#pragma once

#include <QWidget>

namespace velmar::app {

// The three numbered marks of the wizard's header: a finished step shows a check on the
// accent colour, the current one its number in white on it, a later one its number on the
// neutral fill; the connectors after finished steps take the accent colour.
class WizardStepMarks final : public QWidget {
    Q_OBJECT
public:
    explicit WizardStepMarks(QWidget* parent = nullptr);

    void setStep(int step);
    int step() const { return step_; }
    QSize sizeHint() const override;

    static QColor accent();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int step_ = 1;
};

}  // namespace velmar::app
