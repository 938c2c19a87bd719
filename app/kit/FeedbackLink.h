#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QPushButton>
#include <QUrl>

#include "app/model/InterfaceSettings.h"
#include "app/kit/InterfaceText.h"

// The small button that opens the feedback page in the web browser, telling the page where
// the user came from, the interface language and the code of a failure when there is one.
namespace velmar::app {

// The feedback page's address for the place that offers the link, in a language, with an
// optional failure code; it never fails (an unacceptable code is left out).
using FeedbackAddress = std::function<QUrl(AppLanguage language, const std::optional<std::string>& errorCode)>;

class FeedbackLink : public QPushButton {
    Q_OBJECT
public:
    FeedbackLink(FeedbackAddress address, const InterfaceText& text, std::optional<std::string> errorCode = std::nullopt,
                 QWidget* parent = nullptr);

    void setLanguage(const InterfaceText& text);
    void setErrorCode(std::optional<std::string> errorCode);

    // The address as it stands now, asked afresh each time.
    QUrl destination() const;

private:
    FeedbackAddress address_;
    AppLanguage language_;
    std::optional<std::string> errorCode_;
};

}  // namespace velmar::app
