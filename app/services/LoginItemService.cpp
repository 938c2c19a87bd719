#include "app/services/LoginItemService.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "platform/desktopentry/DesktopEntryFile.h"
#include "platform/desktopentry/ExecLine.h"

namespace velmar::app {
namespace {

constexpr char entryName[] = "com.ostry.velma.desktop";

// Desktop entry values escape backslashes and separate arguments with spaces; a path with
// a space or quote is quoted, as desktop entries want of their Exec key.
QString quotedArgument(const QString& argument) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // A per cent sign starts a field code in Exec, quoted or not.
    QString quoted = argument;
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    bool needsQuotes = std::any_of(argument.begin(), argument.end(), [](QChar c) { return reserved.contains(c); });
    if (!needsQuotes) return quoted;
    for (QChar c : {QChar('\\'), QChar('"'), QChar('`'), QChar('$')})
        quoted.replace(c, QStringLiteral("\\") + c);
    quoted = QStringLiteral("\"") + quoted + QStringLiteral("\"");
    // The value itself is a string whose backslashes are escaped once more.
    return quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
}

// The program an entry's Exec line starts, as the desktop reads it; none when it reads no program.
std::optional<QString> entryProgram(const desktop::DesktopEntryFile& entry) {
    auto words = desktop::splitExecLine(entry.value("Exec"));
    if (!words) return std::nullopt;
    auto program = desktop::execProgram(desktop::expandExecWords(*words, {}));
    if (!program) return std::nullopt;
    return QString::fromStdString(*program);
}

bool sameProgram(const QString& a, const QString& b) {
    if (a == b) return true;
    QString canonicalA = QFileInfo(a).canonicalFilePath();
    return !canonicalA.isEmpty() && canonicalA == QFileInfo(b).canonicalFilePath();
}

}  // namespace

XdgAutostartLoginItemService::XdgAutostartLoginItemService(QString executable, QString autostartFolder)
    : executable_(std::move(executable)), folder_(std::move(autostartFolder)) {
    if (folder_.isEmpty())
        folder_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

QString XdgAutostartLoginItemService::entryPath() const { return folder_ + QLatin1Char('/') + QLatin1String(entryName); }

LoginItemStatus XdgAutostartLoginItemService::status() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return LoginItemStatus::notRegistered;
    // On only for an entry the desktop will start: one the user switched off in the desktop's
    // settings stays on disk, hidden or disabled, and one left by another copy of the program
    // starts that copy.
    auto entry = desktop::DesktopEntryFile::parse(file.readAll().toStdString());
    if (!entry) return LoginItemStatus::notRegistered;
    if (entry->boolean("Hidden")) return LoginItemStatus::notRegistered;
    if (entry->has("X-GNOME-Autostart-enabled") && !entry->boolean("X-GNOME-Autostart-enabled"))
        return LoginItemStatus::notRegistered;
    auto program = entryProgram(*entry);
    if (!program || !sameProgram(*program, executable_)) return LoginItemStatus::notRegistered;
    return LoginItemStatus::enabled;
}

Expected<void> XdgAutostartLoginItemService::unregisterItem() {
    if (QFileInfo(entryPath()).exists() || QFileInfo(entryPath()).isSymLink())
        if (!QFile::remove(entryPath()))
            return failure("the autostart entry " + entryPath().toStdString() + " could not be removed");
    return {};
}

Expected<void> XdgAutostartLoginItemService::registerItem() {
    // A line break in the path would start a line of its own in the entry.
    if (std::any_of(executable_.begin(), executable_.end(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return failure("the program's path cannot be written into an autostart entry");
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

void LoginItemSettingsController::setIssue(std::optional<LoginItemSettingsIssue> issue) {
    issue_ = issue;
    emit changed();
}

void LoginItemSettingsController::refresh() {
    auto status = service_->status();
    enabled_ = status == LoginItemStatus::enabled;
    requiresApproval_ = status == LoginItemStatus::requiresApproval;
    issue_ = requiresApproval_ ? std::optional(LoginItemSettingsIssue::requiresApproval) : std::nullopt;
    emit changed();
}

void LoginItemSettingsController::setEnabled(bool enabled) {
    // The error itself is not shown: the issue says which way the switch failed.
    auto result = enabled ? service_->registerItem() : service_->unregisterItem();
    std::optional<LoginItemSettingsIssue> pending;
    if (!result)
        pending = enabled ? LoginItemSettingsIssue::registrationFailed : LoginItemSettingsIssue::unregistrationFailed;
    refresh();
    if (!issue_ && pending) setIssue(pending);
}

void LoginItemSettingsController::openLoginItemsSettings() {
    setIssue(std::nullopt);
    service_->openSystemSettingsLoginItems();
}

}  // namespace velmar::app
