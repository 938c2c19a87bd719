/*
 * Builds the two buttons and their row, styled and named but not yet connected.
 */
#include "app/kit/SheetButtonRow.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "app/kit/ButtonStyles.h"

namespace velmar::app {

SheetButtonRow makeSheetButtonRow(const QString& cancelName, const QString& confirmName) {
    // Nothing here has a parent: the caller must install the layout, and the buttons then pass to
    // the widget that holds it.
    SheetButtonRow row{new QHBoxLayout, new QPushButton, new QPushButton};
    row.layout->addStretch(1);
    row.cancel->setObjectName(cancelName);
    applyButtonRole(*row.cancel, ButtonRole::quiet);
    row.cancel->setAutoDefault(false);
    row.confirm->setObjectName(confirmName);
    applyButtonRole(*row.confirm, ButtonRole::primary);
    row.confirm->setAutoDefault(false);
    row.layout->addWidget(row.cancel);
    row.layout->addWidget(row.confirm);
    return row;
}

}  // namespace velmar::app
