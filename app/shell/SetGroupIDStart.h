#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The start of the application installed set-group-ID to its own group (platform/ipc's
// ApplicationGroup.h): done first in main, before any library reads the environment or
// starts a thread.
namespace velmar::app {

// A variable and the value it gets whatever the user gave.
struct FixedVariable {
    std::string_view name;
    std::string_view value;
};

// What secure mode takes out of the user's hands, in one place (docs/daemon.md, on who
// the daemon serves, lists the same).
struct SecureModeRules {
    // Variables that make Qt, the browser engine or the libraries below them load code, run
    // programs or leave the sandbox, from places the user chooses: removed. The loader already
    // ignores its own in secure mode; these it does not know.
    std::span<const std::string_view> removedVariables;
    // Variables set to a fixed value: the GL driver's caches of compiled shaders, which it
    // would load as machine code from the user's folders, are off.
    std::span<const FixedVariable> fixedVariables;
    // The only arguments the toolkit (and through it the browser engine) gets after the
    // program's name: Velmar's own options. Every other one is dropped.
    std::span<const std::string_view> keptArguments;
    // The daemon's services whose sockets the connector connects to: no other socket.
    std::span<const std::string_view> connectorServices;
};

const SecureModeRules& secureModeRules();

// Whether the kernel started this program in secure mode (set-group-ID, say).
bool startedInSecureMode();

// Removes the rules' removed variables from this process's environment and sets their fixed
// ones.
void applySecureModeVariables();

// Sets the application's group aside for the connections to the daemon's services and, when
// the kernel started the program in secure mode, applies the variables of the rules: before
// any library that reads them (the GL driver, among them) is loaded.
void prepareSetGroupIDStart();

// The command line the toolkit is started with: in secure mode the program's name and only
// the kept arguments of the rest, in their order; the whole command line otherwise.
class ToolkitCommandLine {
public:
    ToolkitCommandLine(int argc, char** argv, bool secureMode);
    ToolkitCommandLine(const ToolkitCommandLine&) = delete;
    ToolkitCommandLine& operator=(const ToolkitCommandLine&) = delete;

    const std::vector<std::string>& arguments() const { return arguments_; }
    // For QApplication, which keeps both and may take its own options out of them.
    int& argc() { return count_; }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> arguments_;
    std::vector<char*> pointers_;
    int count_ = 0;
};

}  // namespace velmar::app
