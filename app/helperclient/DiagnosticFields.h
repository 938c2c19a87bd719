#pragma once

#include <map>
#include <string>

#include "helper/protocol/Failures.h"

namespace velmar::app {

// The fields of a failure's diagnostic that the product analytics may send, keyed
// "Velmar.<field>": only values from closed lists or of a version's shape pass; a code or
// system domain that does not is sent as "unknown", any other field is left out.
std::map<std::string, std::string> diagnosticFields(const protocol::FailureDiagnostic& diagnostic);

}  // namespace velmar::app
