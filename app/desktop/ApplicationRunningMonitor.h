#pragma once

#include <sys/types.h>

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/Pidfd.h"
#include "app/store/ApplicationRunningMonitoring.h"
#include "platform/process/ProcessInfo.h"

class QSocketNotifier;

namespace velmar::app {

// The bundle whose program a process runs: the process's executable, or for a script the
// script its interpreter was given, when it lies at "<X>.app/Contents/MacOS/<program>".
std::optional<std::filesystem::path> applicationBundleOfProcess(const process::ProcessEntry& process);

// The application bundles of the processes of one user, as /proc shows them now.
std::set<std::filesystem::path> runningApplicationBundles(uid_t user);

// Watches /proc for the user's processes coming and going. The system gives no notice of a
// process start to an unprivileged program, so a worker thread compares the user's process
// ids a few times a second and posts a refresh to the main thread when they change; the
// processes this application starts are watched through pidfds as well, so that their end
// is seen at once.
class ApplicationRunningMonitor final : public QObject, public ApplicationRunningMonitoring {
    Q_OBJECT

public:
    // The bundle identifier of the application at a bundle path, none for an unreadable one.
    using BundleIdentifierReading = std::function<std::optional<std::string>(const std::filesystem::path&)>;
    using RunningBundlesListing = std::function<std::set<std::filesystem::path>()>;

    struct Options {
        uid_t user;
        std::chrono::milliseconds pollInterval{200};
    };

    explicit ApplicationRunningMonitor(Options options, QObject* parent = nullptr);
    // For tests: where the running bundles come from and how they are read.
    ApplicationRunningMonitor(Options options, RunningBundlesListing listBundles, BundleIdentifierReading readIdentifier,
                              QObject* parent = nullptr);
    ~ApplicationRunningMonitor() override;

    const std::set<std::string>& runningBundleIdentifiers() const override { return runningBundleIdentifiers_; }
    const ChangeHandler& onChange() const override { return onChange_; }
    void setOnChange(ChangeHandler handler) override { onChange_ = std::move(handler); }
    void start() override;
    void refresh() override;

    // A process this application started: its end is reported without waiting for the next
    // look at /proc.
    void watchStartedProcess(pid_t pid);

    // The handler of a start or end seen: a refresh in a task of its own on the main thread.
    void scheduleRefresh();

private:
    void watchProcessIDs(std::stop_token stop);

    Options options_;
    RunningBundlesListing listBundles_;
    BundleIdentifierReading readIdentifier_;
    ChangeHandler onChange_;
    std::set<std::string> runningBundleIdentifiers_;
    std::map<int, std::pair<process::Pidfd, QSocketNotifier*>> startedProcesses_;
    std::mutex wakeMutex_;
    std::condition_variable_any wake_;
    std::jthread watcher_;
};

}  // namespace velmar::app
