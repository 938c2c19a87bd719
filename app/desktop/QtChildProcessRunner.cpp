/*
 * Runs a program to its end, blocking only until it has started and then suspending the coroutine,
 * whose frame keeps the QProcess alive.
 */
#include "app/desktop/QtChildProcessRunner.h"

#include <QProcess>
#include <QStringList>
#include <qcoro/qcorosignal.h>

#include <memory>

#include "app/model/QtText.h"

namespace velmar::app {

QCoro::Task<std::optional<int>> QtChildProcessRunner::run(std::string program, std::vector<std::string> arguments) {
    QStringList list;
    for (const std::string& argument : arguments) list.append(qText(argument));
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);
    process->start(qText(program), list);
    if (!process->waitForStarted()) co_return std::nullopt;
    auto [status, exit] = co_await qCoro(process.get(), &QProcess::finished);
    // A crash leaves no valid exit code: exiting with 3 gives 3, dying by a signal gives -1.
    co_return exit == QProcess::NormalExit ? status : -1;
}

}  // namespace velmar::app
