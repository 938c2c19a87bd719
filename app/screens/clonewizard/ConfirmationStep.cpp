/*
 * Shows what is about to be cloned, takes the user's consent to the agreement, and reports
 * progress and errors during creation. The widgets are built once; refresh() then rewrites them
 * from the wizard's state, at construction, on every state change and when the sharing lookup
 * reports a result. Input goes the other way, through calls on the wizard, so the page keeps no
 * copy of the state. The wizard is held by reference and must outlive the page.
 */
#include "app/screens/clonewizard/ConfirmationStep.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/kit/AppIconView.h"
#include "app/kit/CardSurface.h"
#include "app/kit/PlainText.h"
#include "app/kit/StatusPill.h"
#include "app/model/CloneAgreement.h"
#include "app/model/QtText.h"
#include "app/catalog/CloneSharingLookup.h"
#include "app/screens/clonewizard/CloneSharingNotice.h"
#include "app/screens/clonewizard/CreateCloneWizard.h"
#include "app/screens/clonewizard/WizardErrorBlock.h"
#include "app/screens/clonewizard/WizardStepMarks.h"
#include "app/store/FeedbackContext.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

using protocol::HelperProgressStage;

// The secondary style uses a palette role and not a fixed colour, so it follows the palette.
QLabel* styledLabel(double points, bool bold, bool secondary) {
    auto* label = plainLabel();
    QFont font = label->font();
    font.setPointSizeF(points);
    font.setBold(bold);
    label->setFont(font);
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A square picture clipped to the icon's rounded corners.
QPixmap roundedPicture(const QImage& image, int side, double ratio) {
    // The pixmap holds device pixels but is painted in logical ones: side 48 at ratio 2 gives 96
    // by 96 pixels, while the drawing below still counts to 48. The ratio must be set before the
    // painter is opened.
    QPixmap picture(QSize(side, side) * ratio);
    picture.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, and the corners outside the clip are never painted.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), side * 0.22, side * 0.22);
    painter.setClipPath(clip);
    // The picture fills the square and its overhang is cut off evenly. An image of 200 by 100
    // becomes 96 by 48 and is drawn from x = (48 - 96) / 2 = -24, losing 24 on each side.
    QSizeF scaled = QSizeF(image.size()).scaled(side, side, Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRectF((side - scaled.width()) / 2, (side - scaled.height()) / 2, scaled.width(), scaled.height()),
                      image);
    return picture;
}

}  // namespace

ConfirmationStep::ConfirmationStep(CreateCloneWizard& wizard, QWidget* parent) : QWidget(parent), wizard_(wizard) {
    setObjectName(QStringLiteral("wizard.step.confirm"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(17);
    title_ = styledLabel(19, true, false);
    column->addWidget(title_);

    auto* cardContent = new QWidget;
    auto* cardColumn = new QVBoxLayout(cardContent);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(11);
    auto* status = new QHBoxLayout;
    status->setSpacing(14);
    // Page 0 is the application's icon, page 1 the user's picture; showIcon() switches by these
    // numbers.
    icon_ = new QStackedWidget;
    icon_->setFixedSize(48, 48);
    appIcon_ = new AppIconView({"app.fill", WorkspaceAccent::indigo, std::nullopt, 48, std::nullopt});
    customIcon_ = plainLabel();
    customIcon_->setObjectName(QStringLiteral("wizard.summaryCustomIcon"));
    icon_->addWidget(appIcon_);
    icon_->addWidget(customIcon_);
    status->addWidget(icon_);
    auto* names = new QVBoxLayout;
    names->setSpacing(5);
    name_ = styledLabel(15, true, false);
    name_->setObjectName(QStringLiteral("wizard.summaryName"));
    // The name is the user's own text and must not be read as markup.
    name_->setTextFormat(Qt::PlainText);
    summary_ = styledLabel(11, false, true);
    summary_->setObjectName(QStringLiteral("wizard.summary"));
    summary_->setWordWrap(true);
    names->addWidget(name_);
    names->addWidget(summary_);
    status->addLayout(names, 1);
    pill_ = new StatusPill(QString(), WizardStepMarks::accent(), std::string("checkmark.shield"));
    pill_->setObjectName(QStringLiteral("wizard.status"));
    status->addWidget(pill_, 0, Qt::AlignVCenter);
    cardColumn->addLayout(status);

    progressSection_ = new QWidget;
    auto* progressColumn = new QVBoxLayout(progressSection_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(5);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("wizard.creationProgress"));
    // The bar counts in thousandths, matching the factor refresh() applies to the completed
    // fraction.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(8);
    progressColumn->addWidget(progress_);
    auto* progressRow = new QHBoxLayout;
    progressLabel_ = styledLabel(10, true, false);
    progressLabel_->setObjectName(QStringLiteral("wizard.progressText"));
    cancel_ = new QPushButton;
    cancel_->setObjectName(QStringLiteral("wizard.cancelOperation"));
    cancel_->setFlat(true);
    // In a dialog, an auto-default button can be pressed by Enter, which here would cancel a
    // running creation.
    cancel_->setAutoDefault(false);
    progressRow->addWidget(progressLabel_);
    progressRow->addStretch(1);
    progressRow->addWidget(cancel_);
    progressColumn->addLayout(progressRow);
    cardColumn->addWidget(progressSection_);
    column->addWidget(CardSurface::wrapping(cardContent, 16));
    sharing_ = new CloneSharingNotice;
    column->addWidget(sharing_);
    sharingLookup_ = new CloneSharingLookup(this);
    // A result that comes in later is not carried over here: refresh() asks the lookup again and
    // then gets it.
    connect(sharingLookup_, &CloneSharingLookup::found, this, &ConfirmationStep::refresh);
    connect(cancel_, &QPushButton::clicked, this, [this] { wizard_.cancelCreation(); });

    agreementRow_ = new QWidget;
    auto* agreementLayout = new QHBoxLayout(agreementRow_);
    agreementLayout->setContentsMargins(0, 0, 0, 0);
    agreementLayout->setSpacing(4);
    agreement_ = new QCheckBox;
    agreement_->setObjectName(QStringLiteral("wizard.cloneAgreementAcceptance"));
    agreementLink_ = new QPushButton;
    agreementLink_->setObjectName(QStringLiteral("wizard.cloneAgreementLink"));
    agreementLink_->setFlat(true);
    agreementLink_->setAutoDefault(false);
    agreementLink_->setCursor(Qt::PointingHandCursor);
    agreementLink_->setStyleSheet(QStringLiteral("QPushButton { color: rgb(92,82,240); border: none; padding: 0; }"));
    agreementLayout->addWidget(agreement_);
    agreementLayout->addWidget(agreementLink_);
    agreementLayout->addStretch(1);
    column->addWidget(agreementRow_);
    // refresh() also sets this box, which emits toggled. The comparison lets only a real change by
    // the user reach the wizard and stops the two from calling each other in a loop.
    connect(agreement_, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked != wizard_.state().agreesToCloneAgreement) wizard_.setAgreesToCloneAgreement(checked);
    });
    connect(agreementLink_, &QPushButton::clicked, this, [] {
        // Avoids a doubled or missing slash: a path of "/" becomes "/clone-agreement", and "/en"
        // becomes "/en/clone-agreement".
        QUrl page = siteURL();
        page.setPath(page.path().endsWith(QLatin1Char('/')) ? page.path() + QStringLiteral("clone-agreement")
                                                             : page.path() + QStringLiteral("/clone-agreement"));
        QDesktopServices::openUrl(page);
    });

    error_ = new WizardErrorBlock(wizard_.store(), QStringLiteral("wizard.creationError"));
    column->addWidget(error_);
    column->addStretch(1);

    connect(&wizard_, &CreateCloneWizard::stateChanged, this, &ConfirmationStep::refresh);
    // Comes last because refresh() touches nearly all the widgets and the lookup made above.
    refresh();
}

QString ConfirmationStep::summaryText() const { return summary_->text(); }

QString ConfirmationStep::progressText() const { return progressLabel_->text(); }

// Tries the user's picture first and falls back to the application's icon, with a badge if that
// mode is chosen. Without a selected source the whole icon area is hidden.
void ConfirmationStep::showIcon() {
    const auto& draft = wizard_.state().draft;
    auto source = wizard_.selectedSourceApplication();
    icon_->setVisible(source.has_value());
    if (!source) return;
    const auto& icon = draft.iconDraft;
    if (icon.mode == CloneIconMode::custom && icon.customIconPNGData) {
        QImage picture = QImage::fromData(reinterpret_cast<const uchar*>(icon.customIconPNGData->data()),
                                          int(icon.customIconPNGData->size()));
        // Bytes that cannot be decoded give a null image; the code then runs on to the
        // application's icon instead of showing an empty square.
        if (!picture.isNull()) {
            customIcon_->setPixmap(roundedPicture(picture, 48, devicePixelRatioF()));
            icon_->setCurrentIndex(1);
            return;
        }
    }
    // The badge is passed on only in badge mode, so one left in the draft from an earlier choice
    // does not show.
    appIcon_->setContent({source->symbolName, source->accent, wizard_.store().clones().cloneIcon(source->id), 48,
                          icon.mode == CloneIconMode::badge ? icon.badge : std::nullopt});
    icon_->setCurrentIndex(0);
}

// The isolation stays empty when there is no source, when no location is known for it, or when the
// lookup gives no result; the notice is then hidden.
void ConfirmationStep::showSharing(const std::optional<ApplicationDescriptor>& source) {
    std::optional<desktop::CloneIsolation> isolation;
    const auto& bundles = wizard_.store().applications().resolvedApplicationURLs();
    // Without a source the iterator is set to end(), so the one comparison covers both a missing
    // source and an unknown one.
    if (auto bundle = source ? bundles.find(source->id) : bundles.end(); bundle != bundles.end())
        isolation = sharingLookup_->isolationOf(bundle->second);
    sharing_->show(isolation, wizard_.storeText());
}

// Rewrites the page from the current state and can run any number of times. It must not change the
// wizard's state, since a state change calls it again.
void ConfirmationStep::refresh() {
    const auto& state = wizard_.state();
    auto& store = wizard_.store();
    const auto text = wizard_.text();
    const auto storeText = wizard_.storeText();
    title_->setText(text("wizard.confirm.title"_key));
    showIcon();
    // Once the draft has been through preflight, the name from that result is shown, as it may
    // differ from the one typed.
    name_->setText(qText(state.preflightedDraft ? state.preflightedDraft->displayName : state.draft.displayName));

    auto source = wizard_.selectedSourceApplication();
    std::string application = source ? source->name : storeText.text("common.unknown_application"_key);
    std::string workspace = storeText.text("common.workspace_none"_key);
    // No workspace chosen and a chosen one that the store cannot find get different wording, so a
    // missing workspace does not look like none.
    if (state.draft.workspaceID) {
        auto found = store.workspaces().workspace(state.draft.workspaceID);
        workspace = found ? found->name : storeText.text("common.unknown_workspace"_key);
    }
    summary_->setText(storeText("wizard.confirm.summary"_key, {application, workspace}));
    showSharing(source);

    const auto progress = wizard_.creationProgress();
    // No report yet reads as ready, the finished stage as finished, and every other stage as
    // processing.
    TextKey progressKey = !progress                                         ? "wizard.progress.ready"_key
                          : progress->stage == HelperProgressStage::finished ? "wizard.progress.finished"_key
                                                                             : "wizard.progress.processing"_key;
    const QString progressText = storeText(progressKey);
    if (state.isCreating)
        pill_->setStatus(progressText, WizardStepMarks::accent(), std::string("hourglass"));
    else
        pill_->setStatus(storeText("wizard.real_clone"_key), WizardStepMarks::accent(), std::string("checkmark.shield"));
    // Between the start of creation and the first report the pill already shows the hourglass, but
    // the bar waits for a value to show.
    const bool showsProgress = state.isCreating && progress.has_value();
    progressSection_->setVisible(showsProgress);
    // A fraction of 0.4567 sets the bar to 457, and 1.2 is held at 1000. Without progress the old
    // value stays, but the section is hidden then.
    if (progress) progress_->setValue(int(std::lround(std::clamp(progress->fractionCompleted, 0.0, 1.0) * 1000)));
    progressLabel_->setText(progressText);
    cancel_->setText(text("wizard.cancel_operation"_key));

    agreementRow_->setVisible(!state.isBusy());
    agreement_->setText(text("clone_agreement.accept_prefix"_directKey));
    // The visible words are split between the box and the link, so the box gets an accessible text
    // of its own.
    agreement_->setAccessibleName(text("clone_agreement.accept"_directKey));
    // Consent cannot be given when there is no current agreement document, even if the wizard is
    // idle.
    agreement_->setEnabled(!state.isBusy() && CloneAgreementDocument::current().has_value());
    // The state decides: when the wizard changes the consent itself, the box follows. The toggled
    // handler then finds both equal and does nothing.
    if (agreement_->isChecked() != state.agreesToCloneAgreement) agreement_->setChecked(state.agreesToCloneAgreement);
    agreementLink_->setText(text("clone_agreement.accept_link"_directKey));
    error_->show(state.errorMessage, state.errorDetail, state.feedbackErrorCode);
}

}  // namespace velmar::app
