/*
 * Gathers the D-Bus signals of one transaction into state that a caller reads once finished() is
 * emitted.
 */
#include "app/desktop/PackageKitTransaction.h"

namespace velmar::app {

namespace {

constexpr char service[] = "org.freedesktop.PackageKit";
constexpr char transactionInterface[] = "org.freedesktop.PackageKit.Transaction";

}  // namespace

PackageKitTransaction::PackageKitTransaction(QDBusConnection bus, QString path, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), path_(std::move(path)) {
    // The && stops at the first subscription that fails, so connected_ is true only when all three
    // hold; without Finished, finished() would not be emitted.
    connected_ = bus_.connect(service, path_, transactionInterface, "Package", this,
                              SLOT(onPackage(uint, QString, QString))) &&
                 bus_.connect(service, path_, transactionInterface, "ErrorCode", this, SLOT(onErrorCode(uint, QString))) &&
                 bus_.connect(service, path_, transactionInterface, "Finished", this, SLOT(onFinished(uint, uint)));
}

void PackageKitTransaction::onPackage(uint, const QString& packageID, const QString&) {
    // A package announced twice is kept once, at its first place.
    if (!packageIDs_.contains(packageID)) packageIDs_.append(packageID);
}

void PackageKitTransaction::onErrorCode(uint code, const QString& details) {
    // The first error is the cause; later ones follow from it.
    if (errorCode_) return;
    errorCode_ = code;
    errorDetails_ = details;
}

void PackageKitTransaction::onFinished(uint exit, uint) {
    // Stored before the emit, as a directly connected slot may read exitCode() at once.
    exitCode_ = exit;
    Q_EMIT finished();
}

}  // namespace velmar::app
