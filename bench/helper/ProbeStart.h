#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace velmar::bench {

// The probe run as `user` with these arguments and exactly `environment`, its output thrown
// away, not waited for; its pid. With `unlimitedStack` the stack's limit is raised, so that the
// kernel takes an environment of up to its 6 MiB.
pid_t startProbeAsUser(const testing::TestUser& user, const std::filesystem::path& probe,
                       const std::vector<std::string>& arguments, std::vector<std::string> environment,
                       bool unlimitedStack = false);

}  // namespace velmar::bench
