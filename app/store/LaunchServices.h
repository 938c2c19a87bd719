#pragma once

#include <QUrl>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <qcoro/qcorotask.h>

#include "app/helperclient/HelperClientError.h"
#include "app/services/AnalyticsEvent.h"
#include "app/store/StoreServices.h"
#include "app/store/WebsiteBrowserServing.h"
#include "helper/protocol/CloneMessages.h"

// What launching entries, clones and workspaces needs besides the entry launch service.
namespace velmar::app {

// Why a clone was not started: refused before the daemon was asked, or the daemon's error.
using CloneLaunchError = std::variant<EntryLaunchError, HelperClientError>;

// The failure reason analytics sends for a daemon error, and for a clone launch error.
AnalyticsFailureReason analyticsFailureReason(const HelperClientError& error);
AnalyticsFailureReason analyticsFailureReason(const CloneLaunchError& error);

// What a workspace launch started: how many distinct targets started, and the titles of
// the entries whose target failed, in launch order.
struct WorkspaceLaunchResult {
    int succeededCount = 0;
    std::vector<std::string> failedItems{};

    bool operator==(const WorkspaceLaunchResult&) const = default;
};

}  // namespace velmar::app
