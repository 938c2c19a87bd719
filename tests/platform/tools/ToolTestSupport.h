#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace velmar::testing {

// Runs one of the build's tool programs by name ("codesign", "ditto", ...).
CommandResult runTool(const std::string& name, std::vector<std::string> arguments,
                      const std::vector<std::string>& environment = {});

// The lines of a text, without their line feeds.
std::vector<std::string> linesOf(const std::string& text);

// Waits until a file exists and is not empty; its contents, or none after the timeout.
std::optional<std::string> waitForFile(const std::filesystem::path& file,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A POSIX access-control list as the kernel stores it in "system.posix_acl_access": the
// owner, one named user, the group, the mask and others.
std::string posixAccessList();

// A bundle whose main executable is a shell script with this body.
std::filesystem::path makeScriptBundle(const std::filesystem::path& folder, const std::string& name,
                                       const std::string& scriptBody);

}  // namespace velmar::testing
