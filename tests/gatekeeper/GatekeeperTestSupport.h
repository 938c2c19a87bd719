#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include "tests/support/TestSupport.h"

namespace velmar::gatekeeper::testing {

using velmar::testing::readTextFile;
using velmar::testing::writeTextFile;

// A "Localizable.strings" table from key/value pairs (values must not hold quotes).
inline std::string stringsTable(const std::map<std::string, std::string>& entries) {
    std::string text;
    for (const auto& [key, value] : entries) text += "\"" + key + "\" = \"" + value + "\";\n";
    return text;
}

// A resource bundle at `bundle` with one table per language folder ("en", "zh-Hans", ...).
inline void writeResourceBundle(const std::filesystem::path& bundle,
                                const std::map<std::string, std::map<std::string, std::string>>& tables) {
    writeTextFile(bundle / "Contents/Info.plist",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>CFBundleIdentifier</key><string>com.ostry.velma.gatekeeper-resources</string>"
                  "</dict></plist>\n");
    for (const auto& [language, entries] : tables)
        writeTextFile(bundle / "Contents/Resources" / (language + ".lproj") / "Localizable.strings",
                      stringsTable(entries));
}

// Runs `body` in a forked child and gives its exit status, or -signal. The child's
// environment and signal dispositions do not leak into the test process.
inline int runInChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
        int status = 127;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    return velmar::testing::waitForExit(child);
}

// Collects what the calling process writes to standard error while it lives.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(const std::filesystem::path& file) : file_(file) {
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StandardErrorCapture() { restore(); }
    std::string text() {
        restore();
        return readTextFile(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

}  // namespace velmar::gatekeeper::testing
