#pragma once

#include <string_view>

#include "platform/process/Pidfd.h"
#include "platform/system/SystemPaths.h"
#include "platform/values/Expected.h"

namespace velmar::process {

// The process of a job started outside systemd below a system root, found by the pid file it
// wrote itself ("<label>.pid" in the root's socket folder). The file must be a regular file of
// root's (or ours) that no one else may write, and the process it names must have started
// before the file was written: a pid a later process reuses is never taken for the job. None
// when no such process runs; an error when the file is there but not to be trusted.
Expected<std::optional<Pidfd>> runningJob(const SystemPaths& paths, std::string_view label);

}  // namespace velmar::process
