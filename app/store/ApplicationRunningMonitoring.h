#pragma once

#include <functional>
#include <set>
#include <string>

namespace velmar::app {

// Which applications run now, by lower-cased bundle identifier, reported whenever an
// application starts or quits.
class ApplicationRunningMonitoring {
public:
    using ChangeHandler = std::function<void(const std::set<std::string>&)>;

    virtual ~ApplicationRunningMonitoring() = default;
    virtual const std::set<std::string>& runningBundleIdentifiers() const = 0;
    virtual const ChangeHandler& onChange() const = 0;
    virtual void setOnChange(ChangeHandler handler) = 0;
    // Starts watching (once) and refreshes.
    virtual void start() = 0;
    // Reads the running applications again and reports them, changed or not.
    virtual void refresh() = 0;
};

}  // namespace velmar::app
