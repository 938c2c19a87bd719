#pragma once

#include <functional>
#include <memory>

#include "app/shell/MainWindowRegistry.h"

namespace velmar::app {

// Brings this application to the front.
class ApplicationActivating {
public:
    virtual ~ApplicationActivating() = default;
    virtual void activate(bool ignoringOtherApps) = 0;
};

class MainWindowPresenting {
public:
    virtual ~MainWindowPresenting() = default;
    // True when the request was handled (shown now, or as soon as the window exists).
    virtual bool showMainWindow() = 0;
    // False when there is no window.
    virtual bool hideMainWindow() = 0;
};

// Shows the registered main window, or opens one and shows it once it registers.
class MainWindowPresenter final : public MainWindowPresenting {
public:
    MainWindowPresenter(MainWindowRegistry& registry, std::shared_ptr<ApplicationActivating> activator,
                        std::function<void()> openWindow = {})
        : registry_(registry), activator_(std::move(activator)), openWindow_(std::move(openWindow)) {}

    bool showMainWindow() override;
    bool hideMainWindow() override;
    void present(QWidget* window);

private:
    MainWindowRegistry& registry_;
    std::shared_ptr<ApplicationActivating> activator_;
    std::function<void()> openWindow_;
};

}  // namespace velmar::app
