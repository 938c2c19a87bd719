#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/model/InterfaceSettings.h"

namespace velmar::app {

// The name of the application bundle at a location in an interface language; none when the
// bundle names itself in no way that can be read.
class ApplicationLocalizedDisplayNameResolving {
public:
    virtual ~ApplicationLocalizedDisplayNameResolving() = default;
    virtual std::optional<std::string> resolve(const std::filesystem::path& url, AppLanguage language) = 0;
};

}  // namespace velmar::app
