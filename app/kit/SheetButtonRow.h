#pragma once

class QHBoxLayout;
class QPushButton;
class QString;

namespace velmar::app {

// A sheet's closing row: a quiet cancel and a primary confirmation at its right end, neither
// taking Enter by focus alone. The caller connects them and puts in their labels.
struct SheetButtonRow {
    QHBoxLayout* layout = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* confirm = nullptr;
};

SheetButtonRow makeSheetButtonRow(const QString& cancelName, const QString& confirmName);

}  // namespace velmar::app
