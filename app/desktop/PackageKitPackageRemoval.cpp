/*
 * Asks PackageKit over the system bus what removing a program's packages would take, and carries
 * the removal out. Preview and removal start alike: names are resolved to the ids of installed
 * packages, then a simulated removal tells which packages would go. The preview adds the size and
 * the protected packages from the package database; the removal checks the simulated set against
 * the confirmed names and the protected packages before it starts the real transaction. Resolving,
 * simulating and removing each run in a transaction of their own, and the first failure ends the
 * sequence as a result value.
 */
#include "app/desktop/PackageKitPackageRemoval.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QLocale>
#include <QPointer>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <variant>

#include "app/catalog/ApplicationPackages.h"
#include "app/desktop/PackageKitTransaction.h"

namespace velmar::app {

namespace {

constexpr char service[] = "org.freedesktop.PackageKit";
constexpr char servicePath[] = "/org/freedesktop/PackageKit";
constexpr char serviceInterface[] = "org.freedesktop.PackageKit";
constexpr char transactionInterface[] = "org.freedesktop.PackageKit.Transaction";

// The service's enumerations, as its interface numbers them.
constexpr qulonglong installedFilter = 1ull << 2;
// Filters and flags are bit sets, so the enumeration's value 2 is sent as bit 2, the number 4; the
// exit and error codes below are compared as plain numbers.
constexpr qulonglong simulateFlag = 1ull << 2;
constexpr uint exitSuccess = 1;
constexpr uint errorDependencyResolutionFailed = 13;
constexpr uint errorNotAuthorized = 48;

// Sends a call and suspends until its reply is there, without blocking the event loop. An error
// comes back as a message of type ErrorMessage, so callers must look at the type before they use
// the arguments.
QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage message) {
    QDBusPendingCallWatcher watcher(bus.asyncCall(message));
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

// What an error reply of the bus or the service means for the user.
PackageRemovalOutcome outcomeOfError(const QDBusMessage& reply) {
    // Matched by part, whatever prefix the refusal's name carries; the comparisons further down
    // need the whole name.
    const auto name = reply.errorName();
    if (name.contains("NotAuthorized") || name.contains("RefusedByPolicy") || name.contains("PermissionDenied"))
        return PackageRemovalOutcome::refused;
    // No program on the bus answers to the service's name, nor could the bus start one.
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
        name == "org.freedesktop.DBus.Error.Spawn.ServiceNotFound")
        return PackageRemovalOutcome::packageManagerMissing;
    // The bus went away meanwhile.
    if (name == "org.freedesktop.DBus.Error.Disconnected" || name == "org.freedesktop.DBus.Error.NoServer")
        return PackageRemovalOutcome::systemBusMissing;
    // Also the result for a reply without an error name, such as a CreateTransaction reply that
    // carries no path.
    return PackageRemovalOutcome::failed;
}

PackageRemovalResult failure(PackageRemovalOutcome outcome, const QString& detail = {}) {
    return {outcome, detail.toStdString()};
}

// How a transaction ended: with failure set the ids are empty, and without it they are what the
// transaction reported, so callers test failure first.
struct TransactionRun {
    std::optional<PackageRemovalResult> failure;
    QStringList packageIDs;
};

// Creates a transaction, calls one method on it and waits for it to finish.
QCoro::Task<TransactionRun> runTransaction(QDBusConnection bus, QString method, QVariantList arguments,
                                           std::chrono::milliseconds limit) {
    const auto create = QDBusMessage::createMethodCall(service, servicePath, serviceInterface,
                                                       QStringLiteral("CreateTransaction"));
    auto created = co_await callAsync(bus, create);
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty())
        co_return TransactionRun{failure(outcomeOfError(created), created.errorMessage()), {}};
    const auto path = qvariant_cast<QDBusObjectPath>(created.arguments().front()).path();
    // Set up before the method is called, so that the signals of a transaction that ends at once
    // are not missed.
    PackageKitTransaction transaction(bus, path);
    if (!transaction.isConnected())
        co_return TransactionRun{failure(PackageRemovalOutcome::failed, bus.lastError().message()), {}};

    // Hints have to be in place before the method starts the work. The interactive one lets the
    // service ask the user for authorization, and the locale one, such as "locale=de_DE.UTF-8",
    // sets the language of its messages.
    auto hints = QDBusMessage::createMethodCall(service, path, transactionInterface, QStringLiteral("SetHints"));
    hints << QStringList{QStringLiteral("interactive=true"), "locale=" + QLocale::system().name() + ".UTF-8"};
    co_await callAsync(bus, hints);  // a service that takes no hints still runs the transaction

    auto call = QDBusMessage::createMethodCall(service, path, transactionInterface, method);
    call.setArguments(arguments);
    auto reply = co_await callAsync(bus, call);
    // A plain reply says only that the method was accepted; how the work went arrives through the
    // transaction's signals.
    if (reply.type() == QDBusMessage::ErrorMessage)
        co_return TransactionRun{failure(outcomeOfError(reply), reply.errorMessage()), {}};
    // The end may have come while the reply was awaited, and waiting for its signal then would
    // last until the limit. The code is looked at again after a timed-out wait, so an end that
    // arrived at the last moment still counts.
    if (!transaction.exitCode()) {
        auto finished = co_await qCoro(&transaction, &PackageKitTransaction::finished, limit);
        if (!finished && !transaction.exitCode())
            co_return TransactionRun{
                failure(PackageRemovalOutcome::failed, QStringLiteral("no answer from the package manager")), {}};
    }
    // Looked at before the exit code, since it tells why the transaction failed, while an exit
    // code other than success gives just a general failure.
    if (auto code = transaction.errorCode()) {
        auto outcome = *code == errorNotAuthorized                ? PackageRemovalOutcome::refused
                       : *code == errorDependencyResolutionFailed ? PackageRemovalOutcome::neededByOtherPackages
                                                                  : PackageRemovalOutcome::failed;
        co_return TransactionRun{failure(outcome, transaction.errorDetails()), {}};
    }
    if (transaction.exitCode() != exitSuccess)
        co_return TransactionRun{failure(PackageRemovalOutcome::failed), {}};
    co_return TransactionRun{std::nullopt, transaction.packageIDs()};
}

// The installed packages of these names: their ids ("name;version;arch;data", under
// whatever architecture), or why not. Every name must be installed.
QCoro::Task<std::variant<QStringList, PackageRemovalResult>> resolveInstalled(QDBusConnection bus, QStringList names,
                                                                               std::chrono::milliseconds limit) {
    const QString resolve = QStringLiteral("Resolve");
    const QVariantList arguments{QVariant::fromValue(installedFilter), QVariant(names)};
    auto resolved = co_await runTransaction(bus, resolve, arguments, limit);
    if (resolved.failure) co_return *resolved.failure;
    QStringList ids;
    // Ids are matched by their first field: for "foo", the ids "foo;1.0;amd64;installed" and
    // "foo;1.0;i386;installed" are both kept, while "foo-data;1.0;all;installed" is not. A name
    // without an installed package fails the whole request, so no removal goes ahead with part of
    // the names.
    for (const auto& name : names) {
        const auto before = ids.size();
        for (const auto& id : resolved.packageIDs)
            if (id.section(';', 0, 0) == name && !ids.contains(id)) ids.append(id);
        if (ids.size() == before) co_return failure(PackageRemovalOutcome::failed, name + QStringLiteral(": not installed"));
    }
    co_return ids;
}

// The names of every package removing these would take, themselves included. The service's
// own refusal to take dependents along is not relied upon (some backends remove them all the
// same): its simulation is asked what goes, dependents allowed, and nothing is removed beyond
// what that showed and the user confirmed.
QCoro::Task<std::variant<QStringList, PackageRemovalResult>> simulatedRemoval(QDBusConnection bus, QStringList ids,
                                                                               std::chrono::milliseconds limit) {
    const QString remove = QStringLiteral("RemovePackages");
    // After the flags and the ids come two switches: whether dependents may go too, and whether
    // dependencies no longer needed are removed as well. The second is false here and in the real
    // removal, so that the simulation matches it.
    const QVariantList arguments{QVariant::fromValue(simulateFlag), QVariant(ids), QVariant(true), QVariant(false)};
    auto simulated = co_await runTransaction(bus, remove, arguments, limit);
    if (simulated.failure) co_return *simulated.failure;
    QStringList names;
    // The requested ids are put in front, so they count even where the simulation lists only the
    // additional packages. Versions and architectures are dropped, and a package installed for two
    // architectures becomes one name.
    for (const auto& id : ids + simulated.packageIDs)
        if (auto name = id.section(';', 0, 0); !names.contains(name)) names << name;
    names.sort();
    co_return names;
}

QStringList namesOf(const std::vector<ApplicationPackage>& packages) {
    QStringList names;
    for (const auto& package : packages) names << QString::fromStdString(package.name);
    return names;
}

}  // namespace

// The limit holds for each transaction's wait on its own, not for the whole request: a preview
// runs up to two transactions and a removal up to three, each with the full time.
PackageKitPackageRemoval::PackageKitPackageRemoval(QString busAddress, std::chrono::milliseconds transactionLimit,
                                                   SystemPaths systemPaths)
    : bus_(std::move(busAddress)), transactionLimit_(transactionLimit), systemPaths_(std::move(systemPaths)) {}

// Removes nothing. A failure on the way comes back inside the preview with an empty package list;
// otherwise the list holds the program's packages and whatever would go with them, the set against
// which removePackages checks its own simulation once it is confirmed.
QCoro::Task<PackageRemovalPreview> PackageKitPackageRemoval::previewRemoval(std::vector<ApplicationPackage> packages) {
    auto connected = bus_.connection();
    if (!connected) co_return PackageRemovalPreview{{}, failure(PackageRemovalOutcome::systemBusMissing)};
    const QDBusConnection bus = *connected;
    auto resolved = co_await resolveInstalled(bus, namesOf(packages), transactionLimit_);
    if (auto* failed = std::get_if<PackageRemovalResult>(&resolved)) co_return PackageRemovalPreview{{}, *failed};
    auto simulated = co_await simulatedRemoval(bus, std::get<QStringList>(resolved), transactionLimit_);
    if (auto* failed = std::get_if<PackageRemovalResult>(&simulated)) co_return PackageRemovalPreview{{}, *failed};
    PackageRemovalPreview preview;
    for (const auto& name : std::get<QStringList>(simulated)) preview.packages.push_back(name.toStdString());
    // Their size, and what of them may not go, as the package database tells, read off the main
    // thread.
    auto reading = QtConcurrent::run([names = preview.packages, own = namesOf(packages), paths = systemPaths_] {
        // The worker has copies of the names and paths, so it shares no data with the coroutine
        // that waits for it.
        std::vector<std::string> ownNames;
        for (const auto& name : own) ownNames.push_back(name.toStdString());
        return std::pair{installedSizeOfPackages(names, paths), protectedPackagesIn(names, ownNames, paths)};
    });
    auto [size, protectedOnes] = co_await std::move(reading);
    preview.installedKiB = size;
    preview.protectedPackages = std::move(protectedOnes);
    co_return preview;
}

// Repeats the resolving and the simulation of the preview, since the installed packages may have
// changed in between, and starts the real transaction once the checks on the simulated set have
// passed.
QCoro::Task<PackageRemovalResult> PackageKitPackageRemoval::removePackages(std::vector<ApplicationPackage> packages,
                                                                           std::vector<std::string> confirmed) {
    // The program's packages and the confirmed set are removed by name: what goes along with
    // them is removed only as one of that set.
    auto connected = bus_.connection();
    if (!connected) co_return failure(PackageRemovalOutcome::systemBusMissing);
    const QDBusConnection bus = *connected;
    QStringList names = namesOf(packages);
    for (const auto& name : confirmed)
        if (!names.contains(QString::fromStdString(name))) names << QString::fromStdString(name);
    // A confirmed package that is gone by now stops the removal here, as resolveInstalled requires
    // an installed package for each name.
    auto resolved = co_await resolveInstalled(bus, names, transactionLimit_);
    if (auto* failed = std::get_if<PackageRemovalResult>(&resolved)) co_return *failed;
    const auto ids = std::get<QStringList>(resolved);
    auto simulated = co_await simulatedRemoval(bus, ids, transactionLimit_);
    if (auto* failed = std::get_if<PackageRemovalResult>(&simulated)) co_return *failed;
    QStringList unconfirmed;
    std::vector<std::string> taken, own;
    for (const auto& name : std::get<QStringList>(simulated)) {
        // With the program's "app" and a confirmed "plugin", a simulation that names app, plugin
        // and tool leaves "tool" unconfirmed: the request ends with neededByOtherPackages and the
        // detail "tool", before anything is removed.
        if (!names.contains(name)) unconfirmed << name;
        taken.push_back(name.toStdString());
    }
    if (!unconfirmed.isEmpty()) co_return failure(PackageRemovalOutcome::neededByOtherPackages, unconfirmed.join(", "));
    // This holds the program's packages alone, without the ones confirmed along with them, which
    // reach the check below only as part of the taken set.
    for (const auto& package : packages) own.push_back(package.name);
    // What the system or other software needs never goes, whatever was confirmed.
    const auto guarded = protectedPackagesIn(taken, own, systemPaths_);
    if (!guarded.empty()) {
        QStringList protectedNames;
        for (const auto& name : guarded.system) protectedNames << QString::fromStdString(name);
        for (const auto& name : guarded.otherSoftware) protectedNames << QString::fromStdString(name);
        co_return failure(PackageRemovalOutcome::protectedPackages, protectedNames.join(", "));
    }
    const QString remove = QStringLiteral("RemovePackages");
    // No flags this time, so the removal is real. Dependents are not allowed now, since the
    // packages that may go are already named among the ids.
    const QVariantList removeArguments{QVariant::fromValue(qulonglong(0)), QVariant(ids), QVariant(false), QVariant(false)};
    auto removed = co_await runTransaction(bus, remove, removeArguments, transactionLimit_);
    if (removed.failure) co_return *removed.failure;
    co_return PackageRemovalResult{PackageRemovalOutcome::removed, {}};
}

}  // namespace velmar::app
