#include "app/desktop/RunningProgram.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QLoggingCategory>

#include "app/model/Bundle.h"
#include "app/services/LoginItemService.h"
#include "platform/ipc/ApplicationGroup.h"
#include "platform/process/ProcessInfo.h"

namespace velmar::app {
namespace {

Q_LOGGING_CATEGORY(runningProgramLogger, "com.ostry.velma.RunningProgram")

// The version and build of the bundle whose program lies at the path
// (".../X.app/Contents/MacOS/x"), as its Info.plist gives them now.
std::optional<std::string> bundleVersion(const std::filesystem::path& program) {
    const auto bundle = program.parent_path().parent_path().parent_path();
    if (bundle.extension() != ".app") return std::nullopt;
    auto info = Bundle(bundle.string()).infoDictionary();
    if (!info) return std::nullopt;
    auto text = [&](const char* key) {
        auto found = info->find(key);
        const auto* value = found != info->end() ? found->second.as<std::string>() : nullptr;
        return value ? *value : std::string();
    };
    return text("CFBundleShortVersionString") + " (" + text("CFBundleVersion") + ")";
}

}  // namespace

RunningProgram::RunningProgram() {
    // Read at the start, while the path still names the file this process runs.
    path_ = process::executablePath(::getpid()).value_or(std::filesystem::path());
    struct stat running {};
    if (::stat("/proc/self/exe", &running) == 0) running_ = std::pair(running.st_dev, running.st_ino);
    if (!path_.empty()) version_ = bundleVersion(path_);
}

RunningProgram::RunningProgram(std::filesystem::path path, dev_t device, ino_t inode)
    : path_(std::move(path)), running_(std::pair(device, inode)), version_(bundleVersion(path_)) {}

bool RunningProgram::isReplaced() const {
    if (!running_ || path_.empty()) return false;
    struct stat installed {};
    // Removed and not replaced: nothing to start again.
    if (::stat(path_.c_str(), &installed) != 0) return false;
    return std::pair(installed.st_dev, installed.st_ino) != *running_;
}

bool RunningProgram::isReplacedBySameVersion() const {
    return version_ && isReplaced() && bundleVersion(path_) == version_;
}

void RunningProgram::restart() {
    restartRequested_ = true;
    QCoreApplication::quit();
}

std::vector<std::string> RunningProgram::restartCommandLine(const std::vector<std::string>& startArguments) const {
    std::vector<std::string> commandLine{path_.string()};
    for (std::size_t index = 1; index < startArguments.size(); ++index)
        if (startArguments[index] != autostartArgument) commandLine.push_back(startArguments[index]);
    return commandLine;
}

void RunningProgram::startInstalledProgram(const std::vector<std::string>& startArguments) const {
    auto commandLine = restartCommandLine(startArguments);
    std::vector<char*> argv;
    for (auto& argument : commandLine) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The connector, which holds the application's group, ends with its channel; the new
    // program makes its own.
    ipc::endConnector();
    // As a fresh start finds them: what the toolkit and its engine blocked or ignored in this
    // process would otherwise pass to the new program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int number = 1; number < NSIG; ++number)
        if (number != SIGKILL && number != SIGSTOP) ::signal(number, SIG_DFL);
    ::execv(argv[0], argv.data());
    qCWarning(runningProgramLogger) << "cannot start" << argv[0] << ":" << strerror(errno);
}

}  // namespace velmar::app
