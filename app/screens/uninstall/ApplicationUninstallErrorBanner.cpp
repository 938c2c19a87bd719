/*
 * Shows one uninstall failure as a tinted row: a warning symbol, a title over the message, a
 * feedback link and a button that runs the caller's callback. The constructor builds the widgets
 * and then words them through relabel(), which can be called again when the language changes. The
 * message arrives separately through setMessage(), and its label is the only place it is kept, so
 * message() reads it back from there.
 */
#include "app/screens/uninstall/ApplicationUninstallErrorBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/kit/ButtonStyles.h"
#include "app/kit/FeedbackLink.h"
#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/screens/uninstall/UninstallScreenText.h"

namespace velmar::app {

ApplicationUninstallErrorBanner::ApplicationUninstallErrorBanner(VelmarStore& store, std::function<void()> retry,
                                                                 QWidget* parent)
    : QWidget(parent), store_(store) {
    setObjectName(QStringLiteral("applicationUninstall.inspectionError"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(10);
    auto* symbol = plainLabel(this);
    symbol->setPixmap(cachedSymbolIcon("exclamationmark.triangle", Palette::warning(), 16).pixmap(16, 16));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = makeUninstallLabel(12, QFont::DemiBold, this);
    message_ = makeUninstallLabel(11, QFont::Normal, this);
    message_->setObjectName(QStringLiteral("applicationUninstall.inspectionError.message"));
    message_->setForegroundRole(QPalette::PlaceholderText);
    message_->setWordWrap(true);
    // Without this the label would guess the format, and a failure text that looks like HTML would
    // be rendered instead of shown literally.
    message_->setTextFormat(Qt::PlainText);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts->addWidget(title_);
    texts->addWidget(message_);
    // The stretch of 1 gives spare width to the texts, where the message wraps; the other parts
    // stay aligned to the top.
    row->addLayout(texts, 1);
    feedback_ = makeUninstallFeedbackLink(store_, "application_uninstall_failed", this);
    feedback_->setObjectName(QStringLiteral("applicationUninstall.inspectionError.feedback"));
    row->addWidget(feedback_, 0, Qt::AlignTop);
    retry_ = new QPushButton(this);
    retry_->setObjectName(QStringLiteral("applicationUninstall.retryAfterError"));
    applyButtonRole(*retry_, ButtonRole::quiet);
    // The connection holds its own copy of the callback, which must not be empty: calling an empty
    // std::function throws.
    connect(retry_, &QPushButton::clicked, this, [retry] { retry(); });
    row->addWidget(retry_, 0, Qt::AlignTop);
    // Must follow the creation of title_, retry_ and feedback_, which it writes to.
    relabel();
}

void ApplicationUninstallErrorBanner::setMessage(const QString& message) { message_->setText(message); }

QString ApplicationUninstallErrorBanner::message() const { return message_->text(); }

void ApplicationUninstallErrorBanner::relabel() {
    title_->setText(uninstallText(store_, "application_uninstall.error.title"_key));
    retry_->setText(uninstallText(store_, "application_uninstall.rescan"_key));
    relabelUninstallFeedbackLink(*feedback_, store_);
}

void ApplicationUninstallErrorBanner::paintEvent(QPaintEvent*) {
    paintUninstallPanel(*this, 12, withOpacity(Palette::warning(), 0.08), withOpacity(Palette::warning(), 0.22));
}

}  // namespace velmar::app
