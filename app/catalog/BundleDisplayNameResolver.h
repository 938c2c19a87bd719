#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/catalog/ApplicationLocalizedDisplayNameResolving.h"

namespace velmar::app {

// The name an application bundle gives itself in an interface language: from the
// "InfoPlist" strings of its localization closest to the language, else from its
// Info.plist, else its file name.
class BundleDisplayNameResolver final : public ApplicationLocalizedDisplayNameResolving {
public:
    // The user's preferred languages, for the system language.
    explicit BundleDisplayNameResolver(std::function<std::vector<std::string>()> systemPreferredLanguages)
        : systemPreferredLanguages_(std::move(systemPreferredLanguages)) {}

    std::optional<std::string> resolve(const std::filesystem::path& url, AppLanguage language) override;

private:
    std::function<std::vector<std::string>()> systemPreferredLanguages_;
};

}  // namespace velmar::app
