/*
 * Uninstalls one confirmed Flatpak application by running the uninstall command, waits for its end
 * in a coroutine and turns exit status and error text into an outcome. The preview starts no
 * process: it answers with the sorted names of the packages it was given.
 */
#include "app/desktop/FlatpakPackageRemoval.h"

#include <QProcess>
#include <algorithm>
#include <memory>

#include <qcoro/qcorosignal.h>

#include "app/model/QtText.h"

namespace velmar::app {

QCoro::Task<PackageRemovalPreview> FlatpakPackageRemoval::previewRemoval(std::vector<ApplicationPackage> packages) {
    PackageRemovalPreview preview;
    for (const auto& package : packages) preview.packages.push_back(package.name);
    std::ranges::sort(preview.packages);
    co_return preview;
}

QCoro::Task<PackageRemovalResult> FlatpakPackageRemoval::removePackages(std::vector<ApplicationPackage> packages,
                                                                        std::vector<std::string> confirmed) {
    // The size is tested first because front() needs an element. A package whose name is not among
    // the confirmed ones is not touched.
    if (packages.size() != 1 || std::ranges::find(confirmed, packages.front().name) == confirmed.end())
        co_return PackageRemovalResult{PackageRemovalOutcome::failed, "flatpak"};
    const auto& package = packages.front();
    auto process = std::make_unique<QProcess>();
    // The application id is one argument: nothing in it is read as an option.
    process->start(qText(program_), {"uninstall", "--system", "--noninteractive", "--", qText(package.name)});
    if (!process->waitForStarted()) co_return PackageRemovalResult{PackageRemovalOutcome::failed, "flatpak"};
    // A process that never started sends no finished signal, so without the check above this wait
    // would not end.
    auto [status, exit] = co_await qCoro(process.get(), &QProcess::finished);
    if (exit == QProcess::NormalExit && status == 0) co_return PackageRemovalResult{PackageRemovalOutcome::removed, {}};
    const auto said = QString::fromUtf8(process->readAllStandardError()).trimmed();
    // The first match decides: a message with both phrases counts as refused. Any other message is
    // a plain failure, with its text passed on.
    const auto outcome = said.contains("not authorized", Qt::CaseInsensitive) ? PackageRemovalOutcome::refused
                         : said.contains("needed", Qt::CaseInsensitive)        ? PackageRemovalOutcome::neededByOtherPackages
                                                                                : PackageRemovalOutcome::failed;
    co_return PackageRemovalResult{outcome, said.toStdString()};
}

}  // namespace velmar::app
