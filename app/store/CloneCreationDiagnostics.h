#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/services/AnalyticsEvent.h"
#include "app/store/CloneCreationError.h"
#include "helper/protocol/Progress.h"

// What a clone creation tells analytics about itself: the step it was at, the daemon's last
// progress stage, and the failure in the machine-made form analytics accepts.
namespace velmar::app {

// The daemon's last progress stage of one attempt. Recorded on whatever thread delivers
// progress while the main thread may read it.
class DiagnosticProgressSnapshot {
public:
    void record(protocol::HelperProgressStage stage);
    std::optional<std::string> stored() const;

private:
    mutable std::mutex lock_;
    std::optional<std::string> stored_;
};

// Shared by all attempts of one creation request.
struct CloneCreationDiagnostics {
    AnalyticsDiagnosticContext context{};
    std::string stage = "preflight";  // the pipeline's current step
    std::shared_ptr<DiagnosticProgressSnapshot> progress = std::make_shared<DiagnosticProgressSnapshot>();

    // A new request: a new attempt identifier and the oldest daemon build accepted.
    static std::shared_ptr<CloneCreationDiagnostics> start(std::optional<std::int64_t> requiredHelperBuild);

    // The context of the failed-creation event for the error that ended the creation.
    AnalyticsDiagnosticContext failureContext(const CloneCreationError& error) const;
};

// The failure diagnostic analytics sends for an error met at `stage`.
protocol::FailureDiagnostic analyticsFailureDiagnostic(const CloneCreationError& error, const std::string& stage);

// Why a creation failed, as analytics names it.
AnalyticsFailureReason creationFailureReason(const CloneCreationError& error);

}  // namespace velmar::app
