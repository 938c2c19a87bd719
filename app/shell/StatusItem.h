#pragma once

#include <QObject>

class QMenu;
class QSystemTrayIcon;

namespace velmar::app {

// The status-bar icon. Where the desktop has no tray, it stays absent without complaint.
class StatusItem : public QObject {
    Q_OBJECT
public:
    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    bool isShown() const { return trayIcon_ != nullptr; }

private:
    QSystemTrayIcon* trayIcon_ = nullptr;
    QMenu* menu_ = nullptr;
};

}  // namespace velmar::app
