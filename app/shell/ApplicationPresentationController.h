#pragma once

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <functional>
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

// Sets or clears the "skip taskbar" state of a window: the desktop's own, wired in by main.
using TaskbarEntrySkipping = std::function<void(QWidget& window, bool skip)>;

// The taskbar entry is the main window's: accessory keeps the window a normal window and
// only asks the desktop to leave it out of the taskbar. Without a tray the entry stays,
// since it would be the only way back to a hidden window; the tray is asked each time, as
// one may appear later. The state is set again whenever the window is about to be shown, since
// mapping a window resets it.
class WindowTaskbarPolicy final : public QObject, public ApplicationActivationPolicyApplying {
public:
    WindowTaskbarPolicy(QWidget* window, std::function<bool()> trayAvailable, TaskbarEntrySkipping skipTaskbar);
    bool setActivationPolicy(ActivationPolicy policy) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QPointer<QWidget> window_;
    std::function<bool()> trayAvailable_;
    TaskbarEntrySkipping skipTaskbar_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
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
    // Applies the setting again, as when a tray has appeared.
    void reapply() { applyPolicy(); }

signals:
    void showsDockIconChanged();

private:
    void applyPolicy();

    QSettings& settings_;
    std::shared_ptr<ApplicationActivationPolicyApplying> applier_;
    bool showsDockIcon_ = false;
};

}  // namespace velmar::app
