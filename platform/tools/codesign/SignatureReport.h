#pragma once

#include <string>

#include "platform/codesign/SigningInfo.h"

namespace velmar::tools {

// The display of a signature, one "Key=value" line each, as codesign prints it on standard
// error: "Executable=", "Identifier=", "Format=", "CodeDirectory v=… flags=0x…(…)", then
// "Signature=adhoc" or the "Authority=" lines, "TeamIdentifier=" ("not set" for none) and
// the sealed resources.
std::string signatureReport(const codesign::SigningInfo& info);

}  // namespace velmar::tools
