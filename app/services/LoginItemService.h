#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "platform/values/Expected.h"

namespace velmar::app {

// Starting the application when the user logs in.
class LoginItemServing {
public:
    virtual ~LoginItemServing() = default;
    virtual bool isEnabled() const = 0;
    // Whether the desktop still has to approve the entry; never on this platform.
    virtual bool requiresApproval() const = 0;
    virtual Expected<void> setEnabled(bool enabled) = 0;
};

// The argument the autostart entry passes, so that a login launch can be told apart.
inline constexpr char autostartArgument[] = "--autostart";

// The login item as an XDG autostart entry: "<config>/autostart/com.ostry.velma.desktop"
// starting `executable` with the autostart argument.
class XdgAutostartLoginItemService final : public LoginItemServing {
public:
    // `autostartFolder` empty: "$XDG_CONFIG_HOME/autostart", else "~/.config/autostart".
    XdgAutostartLoginItemService(QString executable, QString autostartFolder = {});

    bool isEnabled() const override;
    bool requiresApproval() const override { return false; }
    Expected<void> setEnabled(bool enabled) override;
    QString entryPath() const;

private:
    QString executable_;
    QString folder_;
};

// What the settings screen shows of the login item; refreshed from the service.
class LoginItemSettingsController final : public QObject {
    Q_OBJECT
public:
    explicit LoginItemSettingsController(std::shared_ptr<LoginItemServing> service, QObject* parent = nullptr);

    bool isEnabled() const { return enabled_; }
    bool requiresApproval() const { return requiresApproval_; }
    const std::optional<std::string>& issue() const { return issue_; }
    void refresh();
    void setEnabled(bool enabled);

signals:
    void changed();

private:
    std::shared_ptr<LoginItemServing> service_;
    bool enabled_ = false;
    bool requiresApproval_ = false;
    std::optional<std::string> issue_;
};

}  // namespace velmar::app
