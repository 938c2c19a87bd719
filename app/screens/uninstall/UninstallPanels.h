#pragma once

#include <QWidget>

class QColor;
class QLabel;

namespace velmar::app {

// A warning box of a sheet's body: a rounded fill of the warning colour at `opacity`.
class UninstallWarningBox final : public QWidget {
public:
    UninstallWarningBox(double opacity, QWidget* parent) : QWidget(parent), opacity_(opacity) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double opacity_;
};

// A rounded card-coloured panel with a hairline outline.
class UninstallPanelBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A note's symbol: `symbol` in `colour` at `side` pixels, in a narrow column of its own.
QLabel* uninstallSymbolLabel(const char* symbol, const QColor& colour, int side, QWidget* parent);

}  // namespace velmar::app
