#pragma once

#include <QSettings>
#include <memory>
#include <string>

namespace velmar::app {

// Milestones reached once for the life of the user's settings (the first launch of a
// clone, say), recorded in the settings store.
class AnalyticsMilestoneStore {
public:
    // The application's own settings unless another store is given.
    explicit AnalyticsMilestoneStore(std::shared_ptr<QSettings> defaults = std::make_shared<QSettings>());

    // Records the milestone and answers true the first time; false ever after.
    bool markIfFirst(const std::string& milestone);

private:
    std::shared_ptr<QSettings> defaults_;
};

}  // namespace velmar::app
