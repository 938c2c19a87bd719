#pragma once

#include "app/helperclient/HelperPackageInstaller.h"

namespace velmar::app {

// Programs run through Qt as children of the application, awaited on the main thread's
// event loop; their output goes where the application's goes.
class QtChildProcessRunner final : public ChildProcessRunning {
public:
    QCoro::Task<std::optional<int>> run(std::string program, std::vector<std::string> arguments) override;
};

}  // namespace velmar::app
