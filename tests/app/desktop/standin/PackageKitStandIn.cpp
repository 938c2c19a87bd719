// A stand-in for the package-management service on a test's own bus: the same D-Bus names,
// methods and signals, with dpkg below a root of the test's as its package system. It records
// every call in a log, one line each, and owns its name only once it is ready to answer.
//
//   standin BUS_ADDRESS ROOT LOG [refuse]
//
// Resolve answers with the installed packages of ROOT's status file; a simulated
// RemovePackages lists the packages and the installed ones that depend on them; a real one runs
// "dpkg --root ROOT --remove" on them (dependents kept: dpkg refuses), or with "refuse" answers
// as polkit's refusal does, removing nothing.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <vector>

namespace {

// Answers package-management calls over D-Bus from a dpkg status file. The main function publishes
// one service object, whose CreateTransaction makes and registers a new object for each request;
// the caller then calls Resolve or RemovePackages at that path and listens to its signals. Both
// send their signals on a later turn of the event loop and end with Finished. The installed
// packages are read afresh from disk for each answer, so what dpkg removed is gone from the next
// one. Each transaction holds its own copy of the settings.
constexpr uint exitSuccess = 1, exitFailed = 2;
constexpr uint infoRemoving = 13;
// A single bit, worth 4, to be tested within the flags: flags of 6 (4 + 2) contain it, flags of 2
// do not.
constexpr qulonglong simulateFlag = 1ull << 2;
constexpr uint errorDependencyResolutionFailed = 13, errorTransactionError = 16, errorNotAuthorized = 48;

// Filled by position in main, so the order of the fields matters.
struct Settings {
    QString root;
    QString log;
    bool refuse = false;
};

// Opens and closes the log for each line, so the line is in the file once this returns and can be
// read while the program runs. The stream is a temporary that flushes at the end of its statement,
// before the file closes.
void record(const Settings& settings, const QString& line) {
    QFile file(settings.log);
    if (!file.open(QIODevice::Append | QIODevice::Text)) return;
    QTextStream(&file) << line << "\n";
}

struct InstalledPackage {
    QString name, version, architecture;
    QStringList depends;
};

// Splits the status file at blank lines, one stanza for each package. An empty file gives one
// empty stanza, which is dropped because it has neither a status nor a name.
std::vector<InstalledPackage> installedPackages(const Settings& settings) {
    QFile status(settings.root + "/var/lib/dpkg/status");
    status.open(QIODevice::ReadOnly | QIODevice::Text);
    std::vector<InstalledPackage> found;
    for (const auto& stanza : QString::fromUtf8(status.readAll()).split("\n\n")) {
        InstalledPackage package;
        bool installed = false;
        for (const auto& line : stanza.split('\n')) {
            if (line.startsWith("Package: ")) package.name = line.mid(9).trimmed();
            if (line.startsWith("Version: ")) package.version = line.mid(9).trimmed();
            if (line.startsWith("Architecture: ")) package.architecture = line.mid(14).trimmed();
            // Keeps the bare name of each dependency by cutting at the first space: "libc6 (>=
            // 2.34), a | b" gives libc6 and a.
            if (line.startsWith("Depends: "))
                for (const auto& item : line.mid(9).split(',')) package.depends << item.trimmed().section(' ', 0, 0);
            // The space before the word matters: "install ok installed" counts, while "install ok
            // not-installed" and "deinstall ok config-files" do not.
            if (line.startsWith("Status: ")) installed = line.trimmed().endsWith(" installed");
        }
        if (installed && !package.name.isEmpty()) found.push_back(package);
    }
    return found;
}

// Joins four parts with semicolons, as in "tool;1.0;amd64;installed". RemovePackages takes the
// name back from before the first semicolon.
QString packageID(const InstalledPackage& package) {
    return package.name + ";" + package.version + ";" + package.architecture + ";installed";
}

// The slots and signals are the D-Bus interface itself, so their names and parameter types make up
// what callers see: turning a qulonglong into a uint would change the method's signature on the
// bus. The class info sets the interface name, which Qt would otherwise derive from the class.
class Transaction final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit.Transaction")

public:
    Transaction(const Settings& settings, QObject* parent) : QObject(parent), settings_(settings) {}

public Q_SLOTS:
    void SetHints(const QStringList& hints) { record(settings_, "SetHints " + hints.join(",")); }

    void Resolve(qulonglong filter, const QStringList& packages) {
        record(settings_, QString("Resolve %1 %2").arg(filter).arg(packages.join(",")));
        QStringList found;
        for (const auto& package : installedPackages(settings_))
            if (packages.contains(package.name)) found << packageID(package);
        // Deferred until the slot has returned, so the caller gets its reply before the first
        // signal. A name that is not installed gets no Package signal, and the transaction still
        // finishes with success.
        QTimer::singleShot(0, this, [this, found] {
            for (const auto& id : found) Q_EMIT Package(1, id, "a package of the test");
            Q_EMIT Finished(exitSuccess, 1);
        });
    }

    // The flags choose between listing and removing. The two booleans are logged and change
    // nothing in what follows.
    void RemovePackages(qulonglong flags, const QStringList& packageIDs, bool allowDeps, bool autoremove) {
        record(settings_, QString("RemovePackages %1 %2 %3 %4")
                              .arg(flags)
                              .arg(packageIDs.join(","))
                              .arg(allowDeps ? "true" : "false")
                              .arg(autoremove ? "true" : "false"));
        QTimer::singleShot(0, this, [this, packageIDs, flags] {
            if (flags & simulateFlag) {
                QStringList names;
                for (const auto& id : packageIDs) names << id.section(';', 0, 0);
                for (const auto& id : packageIDs) Q_EMIT Package(infoRemoving, id, "removed");
                // Looks one level deep: if b depends on a, and c on b, removing a lists a and b.
                for (const auto& package : installedPackages(settings_))
                    for (const auto& name : names)
                        if (package.depends.contains(name)) Q_EMIT Package(infoRemoving, packageID(package), "a dependent");
                Q_EMIT Finished(exitSuccess, 1);
                return;
            }
            if (settings_.refuse) {
                Q_EMIT ErrorCode(errorNotAuthorized, "Failed to obtain authentication.");
                Q_EMIT Finished(exitFailed, 1);
                return;
            }
            QStringList arguments{"--root=" + settings_.root, "--remove"};
            for (const auto& id : packageIDs) arguments << id.section(';', 0, 0);
            QProcess dpkg;
            // dpkg writes its complaints to standard error; merged, they are part of the text that
            // is searched for the cause below.
            dpkg.setProcessChannelMode(QProcess::MergedChannels);
            dpkg.start("dpkg", arguments);
            // Blocks the event loop until dpkg ends or 60 seconds pass, so no other call is
            // answered meanwhile.
            dpkg.waitForFinished(60000);
            const auto said = QString::fromUtf8(dpkg.readAll());
            if (dpkg.exitStatus() == QProcess::NormalExit && dpkg.exitCode() == 0) {
                Q_EMIT Finished(exitSuccess, 1);
                return;
            }
            // The error goes out before Finished, which is the last signal of a transaction.
            Q_EMIT ErrorCode(said.contains("dependency problems") ? errorDependencyResolutionFailed : errorTransactionError,
                             said.trimmed());
            Q_EMIT Finished(exitFailed, 1);
        });
    }

Q_SIGNALS:
    void Package(uint info, const QString& packageID, const QString& summary);
    void ErrorCode(uint code, const QString& details);
    void Finished(uint exit, uint runtime);

private:
    Settings settings_;
};

class Service final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PackageKit")

public:
    Service(QDBusConnection bus, Settings settings) : bus_(std::move(bus)), settings_(std::move(settings)) {}

public Q_SLOTS:
    // Numbers the paths /1, /2 and so on. The object is registered before its path is returned, so
    // the caller can use the path at once. The service is the parent of its transactions, which
    // live as long as it does.
    QDBusObjectPath CreateTransaction() {
        const auto path = QString("/%1").arg(++count_);
        auto* transaction = new Transaction(settings_, this);
        bus_.registerObject(path, transaction, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
        record(settings_, "CreateTransaction " + path);
        return QDBusObjectPath(path);
    }

private:
    QDBusConnection bus_;
    Settings settings_;
    int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: standin BUS_ADDRESS ROOT LOG [refuse]\n");
        return 2;
    }
    Settings settings{argv[2], argv[3], argc > 4 && QString(argv[4]) == "refuse"};
    auto bus = QDBusConnection::connectToBus(QString(argv[1]), "standin");
    if (!bus.isConnected()) return 3;
    Service service(bus, settings);
    // The object comes before the name: a client that waits for the name to appear would otherwise
    // find nothing at the path. Each step that fails has its own exit status, from 3 to 5.
    if (!bus.registerObject("/org/freedesktop/PackageKit", &service, QDBusConnection::ExportAllSlots)) return 4;
    if (!bus.registerService("org.freedesktop.PackageKit")) return 5;
    record(settings, "ready");
    return application.exec();
}

#include "PackageKitStandIn.moc"
