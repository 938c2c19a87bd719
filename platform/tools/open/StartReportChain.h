#pragma once

#include <filesystem>

namespace velmar::tools {

// Whether every program of a clone's bundle ("Contents/MacOS": the launcher and the runner)
// hands the start's report on and closes it at the program's exec. A clone keeps the programs
// of the build that made it; one of an earlier build would leave the report open in the
// program, and the start would wait out its report. A program that names the report's
// variable knows it.
bool bundleReportsItsStart(const std::filesystem::path& bundle);

}  // namespace velmar::tools
