#include "gatekeeper/alert/LaunchAlertBox.h"

#include <QLabel>

namespace velmar::gatekeeper {

std::unique_ptr<QMessageBox> makeLaunchAlertBox(const QString& title, const QString& message, const QString& button) {
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    box->addButton(button, QMessageBox::AcceptRole);
    // The informative label does not follow setTextFormat and opens links by itself.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    return box;
}

}  // namespace velmar::gatekeeper
