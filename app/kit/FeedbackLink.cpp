#include "app/kit/FeedbackLink.h"

#include <QDesktopServices>

#include "app/kit/ButtonStyles.h"

namespace velmar::app {

FeedbackLink::FeedbackLink(FeedbackAddress address, const InterfaceText& text, std::optional<std::string> errorCode,
                           QWidget* parent)
    : QPushButton(parent), address_(std::move(address)), language_(text.language), errorCode_(std::move(errorCode)) {
    applyButtonRole(*this, ButtonRole::quiet);
    // Never a dialog's default: Return in a field of the dialog must not open the page.
    setAutoDefault(false);
    setLanguage(text);
    // The browser opens the page; nothing else happens here.
    connect(this, &QPushButton::clicked, this, [this] {
        if (const QUrl url = destination(); url.isValid()) QDesktopServices::openUrl(url);
    });
}

void FeedbackLink::setLanguage(const InterfaceText& text) {
    language_ = text.language;
    setText(text("feedback.problem"_key));
}

void FeedbackLink::setErrorCode(std::optional<std::string> errorCode) { errorCode_ = std::move(errorCode); }

QUrl FeedbackLink::destination() const { return address_ ? address_(language_, errorCode_) : QUrl(); }

}  // namespace velmar::app
