#pragma once

#include <QColor>

namespace velmar::app {

// The few colours the frame needs until the shared palette takes their place.
struct ShellColours {
    static QColor sidebarTop() { return QColor::fromRgbF(0.10f, 0.11f, 0.16f); }
    static QColor sidebarBottom() { return QColor::fromRgbF(0.06f, 0.07f, 0.10f); }
    static QColor brand() { return QColor::fromRgbF(0.38f, 0.36f, 0.96f); }
    static QColor success() { return QColor::fromRgbF(0.20f, 0.78f, 0.55f); }
    static QColor warning() { return QColor::fromRgbF(0.98f, 0.62f, 0.22f); }
    static QColor windowBackground() { return QColor::fromRgbF(0.96f, 0.96f, 0.98f); }
    static QColor hairline() { return QColor::fromRgbF(0.0f, 0.0f, 0.0f, 0.08f); }
};

}  // namespace velmar::app
