#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <optional>

// One transaction of the package-management service: the signals it sends, gathered until it
// finishes. Connected before the transaction's method is called, so that none is missed.
namespace velmar::app {

class PackageKitTransaction final : public QObject {
    Q_OBJECT

public:
    PackageKitTransaction(QDBusConnection bus, QString path, QObject* parent = nullptr);
    bool isConnected() const { return connected_; }

    const QString& path() const { return path_; }
    const QStringList& packageIDs() const { return packageIDs_; }
    std::optional<uint> errorCode() const { return errorCode_; }
    const QString& errorDetails() const { return errorDetails_; }
    std::optional<uint> exitCode() const { return exitCode_; }

Q_SIGNALS:
    void finished();

private Q_SLOTS:
    void onPackage(uint info, const QString& packageID, const QString& summary);
    void onErrorCode(uint code, const QString& details);
    void onFinished(uint exit, uint runtime);

private:
    QDBusConnection bus_;
    QString path_;
    bool connected_ = true;
    QStringList packageIDs_;
    std::optional<uint> errorCode_;
    QString errorDetails_;
    std::optional<uint> exitCode_;
};

}  // namespace velmar::app
