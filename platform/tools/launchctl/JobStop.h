#pragma once

#include <string>

#include "platform/system/SystemPaths.h"
#include "platform/values/Expected.h"

namespace velmar::tools {

// What stopping a job came to.
enum class JobStopResult { stopped, notRunning };

// Stops the job with this label: through systemd ("LABEL.service") on the real system root
// when systemd runs, else the process named in the job's pid file below the system root.
// The pid file must belong to root (or to us) and be writable by no one else, and the
// process it names must have started before the file was written: a pid reused by a later
// process is never signalled. The job gets SIGTERM, then SIGKILL after ten seconds.
Expected<JobStopResult> stopJob(const SystemPaths& paths, const std::string& label);

}  // namespace velmar::tools
