/*
 * Turns a desktop file on disk into a checked entry, and the entry into an argument list for one
 * address. Reading drops whatever is not a usable application entry, so the lookups and the
 * command line work on a parsed file that passed those checks. No program is started here; callers
 * do that with the list.
 */
#include "app/desktop/DesktopEntry.h"

#include <QStandardPaths>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "platform/desktopentry/ExecLine.h"

namespace velmar::app {

std::vector<std::string> desktopEntryList(const std::string& value) { return desktop::splitDesktopList(value); }

std::optional<DesktopEntry> DesktopEntry::read(const std::filesystem::path& file) {
    std::ifstream stream(file);
    if (!stream) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    auto parsed = desktop::DesktopEntryFile::parse(text);
    if (!parsed || !desktop::isApplicationEntry(*parsed)) return std::nullopt;
    auto tryExec = parsed->value("TryExec");
    if (!tryExec.empty()) {
        // An absolute TryExec is tested as it stands, a bare name is searched for on PATH. An
        // entry without the key skips the test.
        bool found = tryExec.front() == '/' ? ::access(tryExec.c_str(), X_OK) == 0
                                            : !QStandardPaths::findExecutable(QString::fromStdString(tryExec)).isEmpty();
        if (!found) return std::nullopt;
    }
    return DesktopEntry(std::move(*parsed), file);
}

std::string DesktopEntry::value(const std::string& key) const { return file_.value(key); }

std::vector<std::string> DesktopEntry::listValue(const std::string& key) const { return file_.list(key); }

std::string DesktopEntry::localizedValue(const std::string& key, const std::string& locale) const {
    return file_.localizedValue(key, locale);
}

std::optional<std::vector<std::string>> DesktopEntry::commandLine(const QUrl& address, const std::string& locale) const {
    auto words = desktop::splitExecLine(value("Exec"));
    // The field codes are checked before the expansion below, so expandExecWords gets only words
    // that passed.
    if (!words || desktop::execFieldCodeProblem(*words)) return std::nullopt;
    const desktop::ExecFieldValues values{localizedValue("Name", locale), value("Icon"), location_.string()};
    auto command = desktop::expandExecWords(*words, {address.toString(QUrl::FullyEncoded).toStdString()}, values);
    // A caller may take the first word as the program, since an empty list is never handed out.
    if (command.empty()) return std::nullopt;
    return command;
}

}  // namespace velmar::app
