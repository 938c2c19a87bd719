#pragma once

#include <string>
#include <variant>

#include "app/model/ApplicationCloneCompatibilityError.h"
#include "app/model/CloneAgreement.h"
#include "app/model/HelperConnectionError.h"
#include "app/model/Localization.h"
#include "helper/protocol/Failures.h"
#include "platform/values/Expected.h"

// The user texts of errors: the daemon's failures, errors reaching the daemon, and the
// recommendation of a website clone in place of a clone.
namespace velmar::app {

// The key of a failure code's text; several codes share one.
TextKey localizationKey(protocol::HelperErrorCode code);

// The text of a daemon failure, chosen by its code. The daemon's own message is never shown:
// it only picks the text of the four fixed messages about aliases inside a bundle.
std::string localizedMessage(const protocol::HelperFailure& failure, AppLanguage language,
                             const Localization& localization);
// The same, then a line feed and the detail trimmed, when there is something left of it.
std::string localizedMessageWithDetail(const protocol::HelperFailure& failure, AppLanguage language,
                                       const Localization& localization);

TextKey localizationKey(HelperConnectionError error);
// The text of a connection error; it names the daemon as the main bundle's display name
// and " Helper".
std::string localizedMessage(HelperConnectionError error, AppLanguage language, const Localization& localization);
// The error's own fixed description, in Chinese, shown where no interface text is chosen.
std::string fixedDescription(HelperConnectionError error, const Localization& localization);

// An error of any kind the application shows: the model's errors and, last, any other
// error with its own message.
using ApplicationError = std::variant<ApplicationCloneCompatibilityError, protocol::HelperFailure,
                                      HelperConnectionError, CloneAgreementError, Error>;

// The user text of any error, the compatibility error first.
std::string compatibilityErrorMessage(const ApplicationError& error, AppLanguage language,
                                      const Localization& localization);

}  // namespace velmar::app
