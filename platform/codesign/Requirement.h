#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/codesign/SigningInfo.h"
#include "platform/values/Expected.h"

namespace velmar::codesign {

// A code-signing requirement in the subset of the requirement language this system uses:
//   identifier "ID"                         the signing identifier is ID
//   anchor apple generic                    an identity signature whose chain ends at a trust anchor
//   certificate leaf[subject.OU] = "TEAM"   the leaf certificate's organizational unit
//   entitlement["KEY"] = "VALUE"            a string entitlement
// joined with "and" (binding tighter) and "or", grouped with parentheses. Anything else does
// not compile.
class Requirement {
public:
    static Expected<Requirement> compile(std::string_view text);

    // Whether signing information satisfies the requirement. The information must come from
    // a verified signature: the requirement looks at what it says, not at the code.
    bool isSatisfiedBy(const SigningInfo& info) const;

    const std::string& text() const { return text_; }

    struct Node;

private:
    std::string text_;
    std::shared_ptr<const Node> root_;
};

}  // namespace velmar::codesign
