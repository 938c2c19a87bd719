#include "app/desktop/EntryLaunchService.h"

#include <unistd.h>

#include <algorithm>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotimer.h>

#include "app/model/ApplicationRegistry.h"
#include "platform/codesign/CodeLayout.h"
#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/process/Pidfd.h"
#include "platform/process/ProcessInfo.h"

namespace velmar::app {
namespace {

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return error ? path.lexically_normal() : canonical;
}

}  // namespace

EntryLaunchService::EntryLaunchService(WindowActivation activation) : activation_(std::move(activation)) {}

QCoro::Task<Expected<void, EntryLaunchError>> EntryLaunchService::launchApplication(ApplicationLaunchRequest request) {
    auto bundle = resolved(request.applicationURL);
    // The layout refuses an executable name that would lead out of the bundle.
    auto layout = codesign::readBundleLayout(bundle);
    if (!layout || layout->mainExecutable().empty()) co_return unexpected(EntryLaunchError::failedToOpen);
    if (request.expectedBundleIdentifier) {
        auto identifier = layout->bundleIdentifier();
        if (!identifier || !equalIgnoringCase(*identifier, *request.expectedBundleIdentifier))
            co_return unexpected(EntryLaunchError::unexpectedApplication);
    } else if (auto running = processesOfBundle(bundle); !running.empty()) {
        // Opening an application that runs brings it forward instead.
        activation_(running);
        co_return Expected<void, EntryLaunchError>{};
    }
    QStringList arguments;
    for (const auto& argument : request.arguments) arguments << QString::fromStdString(argument);
    // Detached in a session of its own, as a clone's launcher is started.
    auto program = QString::fromStdString((bundle / layout->mainExecutable()).string());
    if (::access(program.toLocal8Bit().constData(), X_OK) != 0 || !QProcess::startDetached(program, arguments, "/"))
        co_return unexpected(EntryLaunchError::failedToOpen);
    co_return Expected<void, EntryLaunchError>{};
}

QCoro::Task<bool> EntryLaunchService::closeApplicationWindows(std::filesystem::path url) {
    auto windows = windowsOfProcesses(processesOfBundle(url));
    askWindowsToClose(windows);
    // Each process asked watched through a pidfd: a pid used again meanwhile is not taken for it.
    std::vector<std::pair<pid_t, process::Pidfd>> waiting;
    for (const auto& window : windows)
        if (std::ranges::find(waiting, window.pid, &std::pair<pid_t, process::Pidfd>::first) == waiting.end())
            if (auto pidfd = process::Pidfd::open(window.pid)) waiting.emplace_back(window.pid, std::move(*pidfd));
    const auto start = std::chrono::steady_clock::now();
    for (auto asked = start;;) {
        std::erase_if(waiting, [](const auto& process) { return process.second.hasExited(); });
        if (waiting.empty()) co_return true;
        const auto now = std::chrono::steady_clock::now();
        if (now - start >= closeWait) co_return false;
        // Asked again each second: a program that reads its queue of X events only when more
        // arrive (xterm, idle) takes the request only then. A window that asks the user
        // something first does not take it while its question is open, and a window it opened
        // since (the question) is never asked.
        if (now - asked >= std::chrono::seconds(1)) {
            std::erase_if(windows, [&](const ProcessWindow& window) {
                return std::ranges::find(waiting, window.pid, &std::pair<pid_t, process::Pidfd>::first) == waiting.end();
            });
            askWindowsToClose(windows);
            asked = now;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
}

std::vector<pid_t> EntryLaunchService::processesOfBundle(const std::filesystem::path& bundle) {
    const auto place = resolved(bundle);
    // A bundle made from a desktop entry is told from the others beside it.
    const auto generated = desktop::readGeneratedApplication(place)
                               ? desktop::GeneratedApplicationSet::readFolder(place.parent_path())
                               : desktop::GeneratedApplicationSet();
    auto listed = process::listProcesses({.dataFolders = true});
    std::vector<pid_t> found;
    if (!listed) return found;
    for (const auto& entry : *listed)
        if (entry.effectiveUid == ::geteuid() && generated.claim(entry, place, *listed) == process::ProcessClaim::claimed)
            found.push_back(entry.pid);
    return found;
}

// The freedesktop file manager interface selects the item; where no file manager offers
// it, the folder that holds the bundle is opened instead.
void EntryLaunchService::revealInFinder(const std::filesystem::path& url) {
    // Encoded, commas too: the list argument is split at commas.
    auto item = "file://" + QString::fromLatin1(QByteArray::fromStdString(url.string()).toPercentEncoding("/"));
    bool shown = QProcess::startDetached(
        "dbus-send", {"--session", "--dest=org.freedesktop.FileManager1", "--type=method_call",
                      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                      "array:string:" + item, "string:"});
    if (!shown) QProcess::startDetached("xdg-open", {QString::fromStdString(url.parent_path().string())});
}

}  // namespace velmar::app
