#pragma once

#include <cstdlib>
#include <span>
#include <string_view>

// The start of the application installed set-group-ID to its own group (platform/ipc's
// ApplicationGroup.h): done first in main, before any library reads the environment or
// starts a thread.
namespace velmar::app {

// Variables that make Qt, the browser engine or the libraries below them load code, or run
// programs, from places the user chooses. The loader already ignores its own in secure mode;
// these it does not know.
std::span<const std::string_view> codeLoadingVariables();

// Removes those variables from this process's environment.
void removeCodeLoadingVariables();

// Sets the application's group aside for the connections to the daemon and, when the kernel
// started the program in secure mode, removes the code-loading variables.
void prepareSetGroupIDStart();

}  // namespace velmar::app
