#pragma once

#include <QPainter>
#include <QWidget>

#include "app/kit/Palette.h"

namespace velmar::app {

// A one-pixel hairline between the rows of a card, in the palette's hairline colour.
class SettingsDivider final : public QWidget {
public:
    explicit SettingsDivider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::hairline(palette())); }
};

}  // namespace velmar::app
