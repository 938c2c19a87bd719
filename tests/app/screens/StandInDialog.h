#pragma once

#include <QDialog>
#include <QWidget>

namespace velmar::app::testing {

// An open dialog over `parent`, deleted when it closes: it stands in for a sheet that another
// screen would make.
inline QDialog* openStandInDialog(QWidget& parent) {
    auto* dialog = new QDialog(&parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    return dialog;
}

}  // namespace velmar::app::testing
