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
#include "platform/desktopentry/GeneratedApplicationSet.h"
#include "platform/process/ProcessInfo.h"

class QSocketNotifier;

namespace velmar::app {

// The bundles made from desktop entries in a folder, read again only once the folder has
// changed (the sync renames bundles in and out).
class GeneratedApplicationList {
public:
    explicit GeneratedApplicationList(std::filesystem::path folder);
    const desktop::GeneratedApplicationSet& current();

private:
    std::filesystem::path folder_;
    std::optional<std::pair<std::int64_t, std::uint64_t>> readAt_;  // the folder's change time and inode
    desktop::GeneratedApplicationSet applications_;
};

// The application bundles the processes of one user belong to: the bundle a program or an
// interpreter's script lies in; the clone whose data folders a process works with; a bundle
// made from a desktop entry that claims it (`desktop::GeneratedApplicationSet::claim`).
std::set<std::filesystem::path> runningApplicationBundles(const std::vector<process::ProcessEntry>& processes, uid_t user,
                                                          const desktop::GeneratedApplicationSet& generated);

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
        // Where the bundles made from desktop entries lie ("/Applications"); none: not looked at.
        std::filesystem::path generatedApplicationsFolder{};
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
