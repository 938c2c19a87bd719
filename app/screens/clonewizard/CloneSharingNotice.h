#pragma once

#include <QFrame>
#include <optional>

#include "app/screens/clonelibrary/CloneScreenText.h"
#include "platform/desktopentry/CloneIsolation.h"

class QLabel;

namespace velmar::app {

// What the clone will still share with the original, told before it is created: a Flatpak
// or snap application's sandbox folder, the files of the home its program names, or a program
// that keeps nothing in the folders a clone gets of its own. Hidden when nothing is shared or
// while the application is still being read.
class CloneSharingNotice final : public QFrame {
    Q_OBJECT
public:
    explicit CloneSharingNotice(QWidget* parent = nullptr);

    void show(const std::optional<desktop::CloneIsolation>& isolation, const ScreenText& text);
    // The lines shown, one a line; empty when hidden.
    QString text() const;

private:
    QLabel* title_ = nullptr;
    QLabel* lines_ = nullptr;
};

}  // namespace velmar::app
