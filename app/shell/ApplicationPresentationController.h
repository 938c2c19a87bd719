#pragma once

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <memory>

class QWidget;

namespace velmar::app {

enum class ActivationPolicy { regular, accessory };

// Shows or hides the application's taskbar entry.
class ApplicationActivationPolicyApplying {
public:
    virtual ~ApplicationActivationPolicyApplying() = default;
    virtual bool setActivationPolicy(ActivationPolicy policy) = 0;
};

// The taskbar entry is the main window's: accessory makes it a tool window, which the
// desktop leaves out of its taskbar. Without a tray the entry stays, since it would be the
// only way back to a hidden window.
class WindowTaskbarPolicy final : public ApplicationActivationPolicyApplying {
public:
    WindowTaskbarPolicy(QWidget* window, bool trayAvailable) : window_(window), trayAvailable_(trayAvailable) {}
    bool setActivationPolicy(ActivationPolicy policy) override;

private:
    QPointer<QWidget> window_;
    bool trayAvailable_;
};

inline constexpr char showsDockIconKey[] = "applicationPresentation.showsDockIcon";

// Whether the application shows a taskbar entry: kept in the settings, applied at once.
class ApplicationPresentationController final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showsDockIcon READ showsDockIcon WRITE setShowsDockIcon NOTIFY showsDockIconChanged)
public:
    ApplicationPresentationController(QSettings& settings, std::shared_ptr<ApplicationActivationPolicyApplying> applier,
                                      QObject* parent = nullptr);

    bool showsDockIcon() const { return showsDockIcon_; }
    void setShowsDockIcon(bool shows);

signals:
    void showsDockIconChanged();

private:
    void applyPolicy();

    QSettings& settings_;
    std::shared_ptr<ApplicationActivationPolicyApplying> applier_;
    bool showsDockIcon_ = false;
};

}  // namespace velmar::app
