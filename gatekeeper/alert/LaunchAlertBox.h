#pragma once

#include <QMessageBox>
#include <QString>
#include <memory>

namespace velmar::gatekeeper {

// The launch alert: an informational box with the title as its text, the message as its
// informative text and one button. Every text is shown as plain text: the launcher's texts
// come from tables inside the clone, which the user can write, so markup or links in them
// are never interpreted.
std::unique_ptr<QMessageBox> makeLaunchAlertBox(const QString& title, const QString& message, const QString& button);

}  // namespace velmar::gatekeeper
