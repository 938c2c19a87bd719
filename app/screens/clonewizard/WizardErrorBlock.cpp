/*
 * Shows one failure as a red message with, below it, an optional detail in fixed-width type and a
 * feedback link. The block is built hidden; from then on show drives it: without a message it
 * hides, with one it fills in its parts. The wizard's steps call show on each refresh, so repeated
 * calls with the same values are normal.
 */
#include "app/screens/clonewizard/WizardErrorBlock.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/kit/AccessibleControls.h"
#include "app/kit/FeedbackLink.h"
#include "app/kit/InterfaceText.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/store/FeedbackContext.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {

WizardErrorBlock::WizardErrorBlock(VelmarStore& store, const QString& identifier, QWidget* parent)
    : QFrame(parent), store_(store) {
    setObjectName(identifier);
    // Read out as an alert named by its message.
    announceAs(*this, QAccessible::AlertMessage);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    symbol_ = plainLabel();
    symbol_->setPixmap(symbolPixmap("exclamationmark.circle.fill", 13, Palette::destructive(), devicePixelRatioF()));
    symbol_->setAlignment(Qt::AlignTop);
    message_ = plainLabel();
    message_->setObjectName(identifier + QStringLiteral(".message"));
    message_->setWordWrap(true);
    // The text can come from the daemon; as plain text, an angle bracket in it is shown and not
    // read as markup.
    message_->setTextFormat(Qt::PlainText);
    QFont font = message_->font();
    font.setPointSizeF(11);
    font.setWeight(QFont::Medium);
    message_->setFont(font);
    auto red = message_->palette();
    red.setColor(QPalette::WindowText, Palette::destructive());
    message_->setPalette(red);
    row->addWidget(symbol_);
    row->addWidget(message_, 1);
    column->addLayout(row);
    detail_ = plainLabel();
    detail_->setObjectName(identifier + QStringLiteral(".detail"));
    detail_->setTextFormat(Qt::PlainText);
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(9);
    detail_->setFont(mono);
    detail_->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(detail_);
    // Taken once and copied into the link's callback, whereas the language and the error code come
    // in with each call.
    auto environment = FeedbackEnvironment::current(store_.services().localization);
    feedback_ = new FeedbackLink(
        [environment](AppLanguage language, const std::optional<std::string>& errorCode) {
            return feedbackURL(FeedbackContext::applicationCloneCreation, language, errorCode, environment);
        },
        InterfaceText{store_.services().localization, store_.appLanguage()});
    feedback_->setObjectName(identifier + QStringLiteral(".feedback"));
    column->addWidget(feedback_, 0, Qt::AlignLeft);
    // The customise step reads this hidden state to tell a new error from one already up.
    setVisible(false);
}

void WizardErrorBlock::show(const std::optional<std::string>& message, const std::optional<std::string>& detail,
                            const std::optional<std::string>& feedbackErrorCode) {
    setVisible(message.has_value());
    // The old text stays in the hidden block's labels; message() checks the hidden state first and
    // so does not return it.
    if (!message) return;
    message_->setText(qText(*message));
    setAccessibleName(message_->text());
    // At most six lines of detail.
    QString lines = detail ? qText(*detail).split(QLatin1Char('\n')).mid(0, 6).join(QLatin1Char('\n')) : QString();
    // Of a detail with nine lines the first six are shown. Without a detail the label is hidden,
    // not left as an empty row.
    detail_->setText(lines);
    detail_->setVisible(detail.has_value());
    // The language is read again at each error, not only when the block is built.
    feedback_->setLanguage(InterfaceText{store_.services().localization, store_.appLanguage()});
    feedback_->setErrorCode(feedbackErrorCode);
}

// isHidden asks only whether the block itself was hidden, so the message is returned even while
// the page around it is off screen.
QString WizardErrorBlock::message() const { return isHidden() ? QString() : message_->text(); }

QString WizardErrorBlock::detail() const { return detail_->isHidden() ? QString() : detail_->text(); }

}  // namespace velmar::app
