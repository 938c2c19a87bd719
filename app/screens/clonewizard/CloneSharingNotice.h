#pragma once

#include <QFrame>
#include <optional>

#include "app/screens/clonelibrary/CloneScreenText.h"
#include "platform/desktopentry/CloneIsolation.h"

class QLabel;

namespace velmar::app {

// What the clone will still share with the original, told before it is created: a Flatpak
// or snap application's sandbox folder and its running instance. Every other clone runs apart,
// and the notice is hidden then, and while the application is still being read.
class CloneSharingNotice final : public QFrame {
    Q_OBJECT
public:
    explicit CloneSharingNotice(QWidget* parent = nullptr);

    void show(const std::optional<desktop::CloneIsolation>& isolation, const ScreenText& text);
    // The text shown under the title; empty when hidden.
    QString text() const;

private:
    QLabel* title_ = nullptr;
    QLabel* lines_ = nullptr;
};

}  // namespace velmar::app
