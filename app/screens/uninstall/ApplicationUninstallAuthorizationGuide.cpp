/*
 * Builds the dialog's widgets once and fills them with text afterwards. The constructor lays out a
 * header, a scrolling body with two step cards and a feedback box, and a footer; refresh() then
 * writes the texts and shows or hides the box. The buttons do not touch the box themselves:
 * reveal() puts its result into the store, whose change signal leads back to refresh(). A change
 * of language takes the same path. The widgets have to exist before the first refresh(), which
 * uses them without a null test.
 */
#include "app/screens/uninstall/ApplicationUninstallAuthorizationGuide.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/kit/Palette.h"
#include "app/kit/PlainText.h"
#include "app/kit/SymbolIcons.h"
#include "app/model/QtText.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// A surface painted with a fill and an outline, rounded.
class Surface final : public QWidget {
public:
    // Keeps functions instead of colours, so that each paint asks the palette of that moment and a
    // changed colour scheme needs no new widget. The outline function may be empty; the fill
    // function may not, since paintEvent() calls it without a test.
    Surface(double radius, std::function<QColor(const QPalette&)> fill, std::function<QColor(const QPalette&)> outline,
            QWidget* parent)
        : QWidget(parent), radius_(radius), fill_(std::move(fill)), outline_(std::move(outline)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // Calling an empty std::function throws, hence the test; a transparent colour then stands
        // for no outline.
        paintUninstallPanel(*this, radius_, fill_(palette()), outline_ ? outline_(palette()) : QColor(Qt::transparent));
    }

private:
    double radius_;
    std::function<QColor(const QPalette&)> fill_;
    std::function<QColor(const QPalette&)> outline_;
};

// The step's number in an accent circle.
class NumberBadge final : public QWidget {
public:
    // The fixed square keeps the ellipse drawn into rect() a circle.
    NumberBadge(int number, QWidget* parent) : QWidget(parent), number_(number) { setFixedSize(26, 26); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen the circle gets no rim. A pen is set again further down because drawText()
        // draws with it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(uninstallAccent());
        painter.drawEllipse(rect());
        QFont font = this->font();
        // Sized in pixels like the badge itself, so the number fits the 26-pixel circle whatever
        // point size the widget's font has.
        font.setPixelSize(12);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
};

// Changes a copy of the label's own palette, so its other colours stay. Called without a colour
// group, setColor() sets the role for the active, inactive and disabled states alike.
void setColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

}  // namespace

ApplicationUninstallAuthorizationGuide::ApplicationUninstallAuthorizationGuide(VelmarStore& store, QWidget* parent)
    : QDialog(parent), store_(store) {
    setObjectName(QStringLiteral("applicationUninstall.authorizationGuide"));
    // Blocks the window this dialog belongs to and those above it, not the whole application.
    setWindowModality(Qt::WindowModal);
    setFixedSize(guideSize);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    column->addWidget(line);

    auto* scroll = new QScrollArea(this);
    // The body follows the width of the viewport, so the wrapped texts grow downwards; only the
    // vertical bar is ever needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* cards = new QVBoxLayout(body);
    cards->setContentsMargins(24, 18, 24, 18);
    cards->setSpacing(14);
    // makeStep() sets the label and button pointers through its reference parameters, so reveal_
    // can be named and connected only after this call. The same holds for settings_ below.
    cards->addWidget(makeStep(1, "folder", step1Title_, step1Detail_, reveal_));
    reveal_->setObjectName(QStringLiteral("applicationUninstall.authorizationGuide.reveal"));
    connect(reveal_, &QPushButton::clicked, this, &ApplicationUninstallAuthorizationGuide::reveal);
    cards->addWidget(makeStep(2, "lock.shield", step2Title_, step2Detail_, settings_));
    settings_->setObjectName(QStringLiteral("applicationUninstall.authorizationGuide.settings"));
    settings_->setDefault(false);
    // No result is read here; feedback set in the store comes back through its signal and
    // refresh().
    connect(settings_, &QPushButton::clicked, this, [this] { store_.uninstall().openApplicationUninstallPrivacySettings(); });

    // The empty braces are the outline function, so this box has a fill only. It is built even
    // when there is no feedback, and refresh() decides whether it is seen.
    feedback_ = new Surface(10, [](const QPalette&) { return withOpacity(Palette::warning(), 0.08); }, {}, body);
    feedback_->setObjectName(QStringLiteral("applicationUninstall.authorizationGuide.feedback"));
    auto* box = new QVBoxLayout(feedback_);
    box->setContentsMargins(12, 12, 12, 12);
    box->setSpacing(10);
    auto* messageRow = new QHBoxLayout;
    messageRow->setSpacing(6);
    feedbackSymbol_ = plainLabel(feedback_);
    messageRow->addWidget(feedbackSymbol_, 0, Qt::AlignTop);
    feedbackMessage_ = makeUninstallLabel(10, QFont::Medium, feedback_);
    feedbackMessage_->setObjectName(QStringLiteral("applicationUninstall.authorizationGuide.feedback.message"));
    feedbackMessage_->setWordWrap(true);
    setColour(feedbackMessage_, Palette::warning());
    messageRow->addWidget(feedbackMessage_, 1);
    box->addLayout(messageRow);
    reinstall_ = new QPushButton(feedback_);
    reinstall_->setObjectName(QStringLiteral("applicationUninstall.authorizationGuide.reinstall"));
    connect(reinstall_, &QPushButton::clicked, this, &ApplicationUninstallAuthorizationGuide::reinstall);
    box->addWidget(reinstall_, 0, Qt::AlignLeft);
    cards->addWidget(feedback_);
    // Takes the spare height, so the cards stay at the top at their own size, with or without the
    // feedback box.
    cards->addStretch(1);
    // Handed over once the body has its layout and content, by which the scroll area sizes it.
    scroll->setWidget(body);
    column->addWidget(scroll, 1);

    auto* bottomLine = new QFrame(this);
    bottomLine->setFrameShape(QFrame::HLine);
    bottomLine->setFrameShadow(QFrame::Plain);
    column->addWidget(bottomLine);
    auto* footer = new QWidget(this);
    footer->setFixedHeight(64);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(24, 0, 24, 0);
    footerRow->addStretch(1);
    skip_ = new QPushButton(footer);
    skip_->setObjectName(QStringLiteral("applicationUninstall.authorizationGuide.skip"));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter could then skip the
    // guide.
    skip_->setAutoDefault(false);
    connect(skip_, &QPushButton::clicked, this, &QDialog::reject);
    footerRow->addWidget(skip_);
    column->addWidget(footer);

    connect(&store_.uninstall(), &ApplicationUninstallStore::applicationUninstallAuthorizationFeedbackChanged, this,
            &ApplicationUninstallAuthorizationGuide::refresh);
    connect(&store_, &VelmarStore::appLanguageChanged, this, &ApplicationUninstallAuthorizationGuide::refresh);
    // The first fill: nothing above sets a text, and feedback already in the store has sent its
    // signal before this dialog was connected.
    refresh();
}

// Sets title_ and subtitle_ on the way, which stay without text until refresh() runs. Both
// surfaces here have an empty outline function.
QWidget* ApplicationUninstallAuthorizationGuide::makeHeader() {
    auto* header = new Surface(0, [](const QPalette& palette) { return withOpacity(Palette::controlFill(palette), 0.35); }, {}, this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(14);
    auto* tile = new Surface(12, [](const QPalette&) { return withOpacity(uninstallAccent(), 0.1); }, {}, header);
    tile->setFixedSize(44, 44);
    auto* tileLayout = new QVBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    auto* symbol = plainLabel(tile);
    symbol->setPixmap(cachedSymbolIcon("lock.shield.fill", uninstallAccent(), 22).pixmap(22, 22));
    symbol->setAlignment(Qt::AlignCenter);
    tileLayout->addWidget(symbol);
    row->addWidget(tile);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    title_ = makeUninstallLabel(18, QFont::Bold, header);
    subtitle_ = makeUninstallLabel(11, QFont::Normal, header);
    subtitle_->setForegroundRole(QPalette::PlaceholderText);
    subtitle_->setWordWrap(true);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    return header;
}

// Builds one step card and hands its inner widgets back through title, detail and button, so both
// steps share one layout while the members keep the parts refresh() must reach. The card starts as
// a child of the dialog; adding it to the body's layout moves it under the body.
QWidget* ApplicationUninstallAuthorizationGuide::makeStep(int number, const char* symbol, QLabel*& title, QLabel*& detail,
                                                          QPushButton*& button) {
    auto* card = new Surface(12, [](const QPalette& palette) { return Palette::cardBackground(palette); },
                             [](const QPalette& palette) { return Palette::hairline(palette); }, this);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    row->addWidget(new NumberBadge(number, card), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* icon = plainLabel(card);
    icon->setPixmap(cachedSymbolIcon(symbol, palette().color(QPalette::Text), 14).pixmap(14, 14));
    titleRow->addWidget(icon);
    title = makeUninstallLabel(13, QFont::DemiBold, card);
    titleRow->addWidget(title, 1);
    texts->addLayout(titleRow);
    detail = makeUninstallLabel(11, QFont::Normal, card);
    detail->setForegroundRole(QPalette::PlaceholderText);
    detail->setWordWrap(true);
    texts->addWidget(detail);
    button = new QPushButton(card);
    // Enter does not set a step off by itself.
    button->setAutoDefault(false);
    texts->addSpacing(2);
    texts->addWidget(button, 0, Qt::AlignLeft);
    row->addLayout(texts, 1);
    return card;
}

// Writes every text on each call, so that a new language and new feedback need no separate paths.
// The name is fetched each time as well, because several texts have it filled in.
void ApplicationUninstallAuthorizationGuide::refresh() {
    auto name = store_.applicationDisplayName();
    title_->setText(uninstallText(store_, "common.authorize_cleanup_component"_key));
    setWindowTitle(title_->text());
    subtitle_->setText(uninstallText(store_, "application_uninstall.disk_access.detail"_key, {name}));
    step1Title_->setText(uninstallText(store_, "application_uninstall.authorization.step1.title"_key));
    step1Detail_->setText(uninstallText(store_, "application_uninstall.authorization.step1.detail"_key, {name}));
    reveal_->setText(uninstallText(store_, "common.reveal_in_finder"_key));
    step2Title_->setText(uninstallText(store_, "application_uninstall.authorization.step2.title"_key));
    step2Detail_->setText(uninstallText(store_, "application_uninstall.authorization.step2.detail"_key, {name}));
    settings_->setText(uninstallText(store_, "application_uninstall.authorization.step2.action"_key));
    skip_->setText(uninstallText(store_, "application_uninstall.authorization.skip"_key));
    reinstall_->setText(uninstallText(store_, "application_uninstall.authorization.reinstall_component"_key));

    const auto& feedback = store_.uninstall().applicationUninstallAuthorizationFeedback();
    // Without feedback the box is hidden, so the return below can leave its old symbol and message
    // as they are.
    feedback_->setVisible(feedback.has_value());
    if (!feedback) return;
    using Feedback = ApplicationUninstallAuthorizationFeedback;
    const char* symbol = *feedback == Feedback::accessStillRequired ? "arrow.clockwise.circle.fill" : "exclamationmark.triangle.fill";
    feedbackSymbol_->setPixmap(cachedSymbolIcon(symbol, Palette::warning(), 12).pixmap(12, 12));
    switch (*feedback) {
        case Feedback::componentUnavailable:
            feedbackMessage_->setText(uninstallText(store_, "application_uninstall.authorization.component_unavailable"_key));
            break;
        case Feedback::settingsUnavailable:
            feedbackMessage_->setText(uninstallText(store_, "application_uninstall.authorization.settings_unavailable"_key));
            break;
        case Feedback::accessStillRequired:
            feedbackMessage_->setText(uninstallText(store_, "application_uninstall.authorization.still_required"_key, {name}));
            break;
    }
    // Reinstalling answers a missing component only. With settingsUnavailable, for example, the
    // box shows the triangle and its message but not this button.
    reinstall_->setVisible(*feedback == Feedback::componentUnavailable);
}

// Success stores no feedback, which also clears the warning of an earlier try; failure stores
// componentUnavailable. The box itself changes when the store's signal runs refresh().
void ApplicationUninstallAuthorizationGuide::reveal() {
    bool revealed = store_.uninstall().applicationUninstallPrivacyAccessGuide().revealCleanupComponent();
    // The std::optional around the enum value gives both arms of the choice a common type;
    // std::nullopt and a bare enum value have none.
    store_.uninstall().setApplicationUninstallAuthorizationFeedback(
        revealed ? std::nullopt : std::optional(ApplicationUninstallAuthorizationFeedback::componentUnavailable));
}

void ApplicationUninstallAuthorizationGuide::reinstall() {
    // The confirmation sheet opens this dialog with WA_DeleteOnClose, so it may be gone when the
    // timer below fires. The timer's lambda therefore holds the store and not this dialog.
    reject();
    // The main window's prompt comes once the sheet has begun to close.
    QTimer::singleShot(0, &store_, [store = QPointer<VelmarStore>(&store_)] {
        if (store) store->helper().showInstallationPrompt();
    });
}

}  // namespace velmar::app
