#include "app/services/LoginItemService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace velmar::app {
namespace {

constexpr char entryName[] = "com.ostry.velma.desktop";

// Desktop entry values escape backslashes and separate arguments with spaces; a path with
// a space or quote is quoted, as desktop entries want of their Exec key.
QString quotedArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    if (!needsQuotes) return argument;
    QString quoted = argument;
    for (QChar c : {QChar('\\'), QChar('"'), QChar('`'), QChar('$')})
        quoted.replace(c, QStringLiteral("\\") + c);
    quoted = QStringLiteral("\"") + quoted + QStringLiteral("\"");
    // The value itself is a string whose backslashes are escaped once more.
    return quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
}

}  // namespace

XdgAutostartLoginItemService::XdgAutostartLoginItemService(QString executable, QString autostartFolder)
    : executable_(std::move(executable)), folder_(std::move(autostartFolder)) {
    if (folder_.isEmpty())
        folder_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString XdgAutostartLoginItemService::entryPath() const { return folder_ + QLatin1Char('/') + QLatin1String(entryName); }

bool XdgAutostartLoginItemService::isEnabled() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return false;
    // An entry the user switched off in the desktop's settings stays on disk, hidden.
    for (const auto& line : file.readAll().split('\n'))
        if (line.trimmed() == "Hidden=true") return false;
    return true;
}

Expected<void> XdgAutostartLoginItemService::setEnabled(bool enabled) {
    if (!enabled) {
        if (QFile::exists(entryPath()) && !QFile::remove(entryPath()))
            return failure("the autostart entry " + entryPath().toStdString() + " could not be removed");
        return {};
    }
    if (!QDir().mkpath(folder_)) return failure("the folder " + folder_.toStdString() + " could not be created");
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return failure("the autostart entry " + entryPath().toStdString() + " could not be written");
    QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=Velmar\nExec=%1 %2\n"
                                   "X-GNOME-Autostart-enabled=true\nNoDisplay=true\n")
                        .arg(quotedArgument(executable_), QLatin1String(autostartArgument));
    file.write(entry.toUtf8());
    if (!file.commit()) return failure("the autostart entry " + entryPath().toStdString() + " could not be written");
    return {};
}

LoginItemSettingsController::LoginItemSettingsController(std::shared_ptr<LoginItemServing> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {
    refresh();
}

void LoginItemSettingsController::refresh() {
    enabled_ = service_->isEnabled();
    requiresApproval_ = service_->requiresApproval();
    emit changed();
}

void LoginItemSettingsController::setEnabled(bool enabled) {
    auto result = service_->setEnabled(enabled);
    issue_ = result ? std::nullopt : std::optional(result.error().message);
    refresh();
}

}  // namespace velmar::app
