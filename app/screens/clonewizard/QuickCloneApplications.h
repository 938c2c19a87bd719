#pragma once

#include <vector>

#include "app/model/ApplicationDescriptor.h"
#include "app/model/Localization.h"

namespace velmar::app {

// The quick picks of the wizard's first step: for each well-known application of the
// interface language's list, in list order, the first offered source with the first of its
// bundle identifiers that is offered (compared ignoring case). At most one per definition.
// `language` is already resolved (simplified Chinese or English).
std::vector<ApplicationDescriptor> quickCloneApplications(const std::vector<ApplicationDescriptor>& applications,
                                                          AppLanguage resolvedLanguage);

}  // namespace velmar::app
