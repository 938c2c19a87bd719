#include "app/desktop/PackageKitPackageRemoval.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QLocale>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include "app/desktop/PackageKitTransaction.h"

namespace velmar::app {

namespace {

constexpr char service[] = "org.freedesktop.PackageKit";
constexpr char servicePath[] = "/org/freedesktop/PackageKit";
constexpr char serviceInterface[] = "org.freedesktop.PackageKit";
constexpr char transactionInterface[] = "org.freedesktop.PackageKit.Transaction";

// The service's enumerations, as its interface numbers them.
constexpr qulonglong installedFilter = 1ull << 2;
constexpr qulonglong simulateFlag = 1ull << 2;
constexpr uint exitSuccess = 1;
constexpr uint errorDependencyResolutionFailed = 13;
constexpr uint errorNotAuthorized = 48;

QCoro::Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage message) {
    QDBusPendingCallWatcher watcher(bus.asyncCall(message));
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

bool isAuthorizationRefusal(const QDBusMessage& reply) {
    const auto name = reply.errorName();
    return name.contains("NotAuthorized") || name.contains("RefusedByPolicy") || name.contains("PermissionDenied");
}

PackageRemovalResult failure(PackageRemovalOutcome outcome, const QString& detail = {}) {
    return {outcome, detail.toStdString()};
}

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
        co_return TransactionRun{failure(PackageRemovalOutcome::failed, created.errorMessage()), {}};
    const auto path = qvariant_cast<QDBusObjectPath>(created.arguments().front()).path();
    PackageKitTransaction transaction(bus, path);
    if (!transaction.isConnected())
        co_return TransactionRun{failure(PackageRemovalOutcome::failed, bus.lastError().message()), {}};

    auto hints = QDBusMessage::createMethodCall(service, path, transactionInterface, QStringLiteral("SetHints"));
    hints << QStringList{QStringLiteral("interactive=true"), "locale=" + QLocale::system().name() + ".UTF-8"};
    co_await callAsync(bus, hints);  // a service that takes no hints still runs the transaction

    auto call = QDBusMessage::createMethodCall(service, path, transactionInterface, method);
    call.setArguments(arguments);
    auto reply = co_await callAsync(bus, call);
    if (reply.type() == QDBusMessage::ErrorMessage)
        co_return TransactionRun{failure(isAuthorizationRefusal(reply) ? PackageRemovalOutcome::refused
                                                                       : PackageRemovalOutcome::failed,
                                         reply.errorMessage()),
                                 {}};
    if (!transaction.exitCode()) {
        auto finished = co_await qCoro(&transaction, &PackageKitTransaction::finished, limit);
        if (!finished && !transaction.exitCode())
            co_return TransactionRun{
                failure(PackageRemovalOutcome::failed, QStringLiteral("no answer from the package manager")), {}};
    }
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

}  // namespace

PackageKitPackageRemoval::PackageKitPackageRemoval(QDBusConnection bus, std::chrono::milliseconds transactionLimit)
    : bus_(std::move(bus)), transactionLimit_(transactionLimit) {}

QCoro::Task<PackageRemovalResult> PackageKitPackageRemoval::removePackage(ApplicationPackage package) {
    const auto name = QString::fromStdString(package.name);
    // Names kept out of the awaited calls' temporaries (the compiler cannot carry arrays there).
    const QString resolve = QStringLiteral("Resolve"), remove = QStringLiteral("RemovePackages");
    const QVariantList resolveArguments{QVariant::fromValue(installedFilter), QVariant(QStringList{name})};
    auto resolved = co_await runTransaction(bus_, resolve, resolveArguments, transactionLimit_);
    if (resolved.failure) co_return *resolved.failure;
    // "name;version;arch;data": only the package itself, under whatever architecture.
    QStringList ids;
    for (const auto& id : resolved.packageIDs)
        if (id.startsWith(name + ";")) ids.append(id);
    if (ids.isEmpty()) co_return failure(PackageRemovalOutcome::failed, QStringLiteral("not installed"));
    // The service's own refusal to take dependents along is not relied upon (some backends
    // remove them all the same): what the removal would take is asked first, and nothing is
    // removed when that is more than the package itself.
    const QVariantList simulateArguments{QVariant::fromValue(simulateFlag), QVariant(ids), QVariant(false),
                                         QVariant(false)};
    auto simulated = co_await runTransaction(bus_, remove, simulateArguments, transactionLimit_);
    if (simulated.failure) co_return *simulated.failure;
    QStringList others;
    for (const auto& id : simulated.packageIDs)
        if (auto other = id.section(';', 0, 0); other != name && !others.contains(other)) others << other;
    if (!others.isEmpty()) co_return failure(PackageRemovalOutcome::neededByOtherPackages, others.join(", "));
    const QVariantList removeArguments{QVariant::fromValue(qulonglong(0)), QVariant(ids), QVariant(false),
                                       QVariant(false)};
    auto removed = co_await runTransaction(bus_, remove, removeArguments, transactionLimit_);
    if (removed.failure) co_return *removed.failure;
    co_return PackageRemovalResult{PackageRemovalOutcome::removed, {}};
}

}  // namespace velmar::app
