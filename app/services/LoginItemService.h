#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "platform/values/Expected.h"

namespace velmar::app {

// The login item's status, with the values the desktop's service reports.
enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// Starting the application when the user logs in.
class LoginItemServing {
public:
    virtual ~LoginItemServing() = default;
    virtual LoginItemStatus status() const = 0;
    virtual Expected<void> registerItem() = 0;
    virtual Expected<void> unregisterItem() = 0;
    // The desktop's page of login items, where the user approves one.
    virtual void openSystemSettingsLoginItems() = 0;
};

// The argument the autostart entry passes, so that a login launch can be told apart.
inline constexpr char autostartArgument[] = "--autostart";

// The login item as an XDG autostart entry: "<config>/autostart/com.ostry.velma.desktop"
// starting `executable` with the autostart argument.
class XdgAutostartLoginItemService final : public LoginItemServing {
public:
    // `autostartFolder` empty: "$XDG_CONFIG_HOME/autostart", else "~/.config/autostart".
    XdgAutostartLoginItemService(QString executable, QString autostartFolder = {});

    // Autostart entries need no approval here: an entry is enabled or not registered.
    LoginItemStatus status() const override;
    Expected<void> registerItem() override;
    Expected<void> unregisterItem() override;
    // The desktop has no page for autostart entries that we could open.
    void openSystemSettingsLoginItems() override {}
    QString entryPath() const;

private:
    QString executable_;
    QString folder_;
};

// What the settings screen reports about the login item. `unavailable` is never raised here.
enum class LoginItemSettingsIssue { registrationFailed, unregistrationFailed, requiresApproval, unavailable };

// What the settings screen shows of the login item: always the status the service reports
// after the last read, never the value asked for, and the problem to tell the user about.
class LoginItemSettingsController final : public QObject {
    Q_OBJECT
public:
    explicit LoginItemSettingsController(std::shared_ptr<LoginItemServing> service, QObject* parent = nullptr);

    bool isEnabled() const { return enabled_; }
    bool requiresApproval() const { return requiresApproval_; }
    const std::optional<LoginItemSettingsIssue>& issue() const { return issue_; }
    void setIssue(std::optional<LoginItemSettingsIssue> issue);

    // Reads the status; clears a failure issue, raises the approval issue anew.
    void refresh();
    // Registers or unregisters; a failure becomes an issue unless approval is pending.
    void setEnabled(bool enabled);
    void openLoginItemsSettings();

signals:
    void changed();

private:
    std::shared_ptr<LoginItemServing> service_;
    bool enabled_ = false;
    bool requiresApproval_ = false;
    std::optional<LoginItemSettingsIssue> issue_;
};

}  // namespace velmar::app
