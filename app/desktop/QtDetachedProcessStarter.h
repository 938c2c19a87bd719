#pragma once

#include "app/helperclient/HelperPackageInstaller.h"

namespace velmar::app {

// Programs started through Qt, outliving the application.
class QtDetachedProcessStarter final : public DetachedProcessStarting {
public:
    bool startDetached(const std::string& program, const std::vector<std::string>& arguments) override;
};

}  // namespace velmar::app
