/*
 * Builds the wizard's window and holds the one state its three pages and footer share. User
 * actions arrive as method calls that write to the state and then emit stateChanged; signals from
 * the store are forwarded as the same signal, so listeners have one place to refresh from. Page
 * changes go through setStep, and the way from the second page to the third leads through a
 * preflight. While a task is running, navigation and closing are refused.
 */
#include "app/screens/clonewizard/CreateCloneWizard.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/kit/Divider.h"
#include "app/kit/PlainText.h"
#include "app/model/QtText.h"
#include "app/screens/clonewizard/ConfirmationStep.h"
#include "app/screens/clonewizard/CustomizeStep.h"
#include "app/screens/clonewizard/SourceApplicationStep.h"
#include "app/screens/clonewizard/WizardFooter.h"
#include "app/screens/clonewizard/WizardStepMarks.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
CreateCloneWizard::CreateCloneWizard(VelmarStore& store, CloneDraft draft, int step,
                                     CreateCloneCompletionBehavior completionBehavior, AnalyticsSource analyticsSource,
                                     QWidget* parent)
    : QDialog(parent), store_(store), completionBehavior_(completionBehavior), analyticsSource_(analyticsSource) {
    // The state is filled before the pages and the footer are built, because they receive this
    // wizard in their constructors and can read it there.
    state_.step = step;
    state_.draft = std::move(draft);
    state_.effectiveLanguage = ScreenText::of(store_).resolvedLanguage();
    // A user who accepted the current agreement before is never asked again.
    state_.agreesToCloneAgreement = store_.clones().cloneAgreementConsentStore().hasAcceptedCurrentAgreement();

    setObjectName(QStringLiteral("wizard"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(720, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    header->setFixedHeight(72);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(24, 0, 24, 0);
    headerRow->setSpacing(20);
    title_ = plainLabel();
    title_->setObjectName(QStringLiteral("wizard.title"));
    QFont titleFont;
    titleFont.setPointSizeF(18);
    titleFont.setBold(true);
    title_->setFont(titleFont);
    marks_ = new WizardStepMarks;
    headerRow->addWidget(title_);
    headerRow->addStretch(1);
    headerRow->addWidget(marks_);
    layout->addWidget(header);
    layout->addWidget(makeDivider());

    steps_ = new QStackedWidget;
    sourceStep_ = new SourceApplicationStep(*this);
    customizeStep_ = new CustomizeStep(*this);
    confirmationStep_ = new ConfirmationStep(*this);
    // The order of these calls fixes the page indices that setStep uses.
    steps_->addWidget(sourceStep_);
    steps_->addWidget(customizeStep_);
    steps_->addWidget(confirmationStep_);
    layout->addWidget(steps_, 1);
    layout->addWidget(makeDivider());
    footer_ = new WizardFooter(*this);
    layout->addWidget(footer_);

    auto& clones = store_.clones();
    connect(&store_, &VelmarStore::appLanguageChanged, this, [this] {
        applyLanguage(ScreenText::of(store_).resolvedLanguage());
        relabel();
    });
    // These signals carry no data onward: listeners read the store again through the wizard. Both
    // ends are tied to their objects, so the connections end with the wizard.
    connect(&clones, &CloneStore::cloneProgressChanged, this, &CreateCloneWizard::stateChanged);
    connect(&clones, &CloneStore::cloneAgreementAccepted, this, &CreateCloneWizard::stateChanged);
    connect(&clones, &CloneStore::cloneSourceApplicationsChanged, this, &CreateCloneWizard::stateChanged);
    connect(&clones, &CloneStore::loadingCloneSourceApplicationsChanged, this, &CreateCloneWizard::stateChanged);
    connect(&store_.applications(), &ApplicationStore::availableApplicationsChanged, this,
            &CreateCloneWizard::stateChanged);
    connect(&store_.workspaces(), &WorkspaceStore::workspacesChanged, this, &CreateCloneWizard::stateChanged);
    // Comes after all widgets exist, since it uses the marks and the page stack and emits both
    // signals to the finished pages.
    setStep(state_.step);
    relabel();
}

CreateCloneWizard::~CreateCloneWizard() = default;

ScreenText CreateCloneWizard::text() const { return {store_.services().localization, state_.effectiveLanguage}; }

ScreenText CreateCloneWizard::storeText() const { return ScreenText::of(store_); }

// Looks the draft's id up in the store on each call, so the result follows changes to the
// registered applications. It is empty when no source is chosen or when the id is no longer in the
// list; otherwise the caller gets a copy.
std::optional<ApplicationDescriptor> CreateCloneWizard::selectedSourceApplication() const {
    if (!state_.draft.sourceApplicationID) return std::nullopt;
    const auto& applications = store_.applications().availableApplications();
    auto found = std::ranges::find(applications, *state_.draft.sourceApplicationID, &ApplicationDescriptor::id);
    if (found == applications.end()) return std::nullopt;
    return *found;
}

std::optional<protocol::HelperProgressUpdate> CreateCloneWizard::creationProgress() const {
    // Only the progress of this wizard's own creation: an edit, upgrade or restoration running
    // meanwhile publishes into the same place.
    const auto& clones = store_.clones();
    // An unset id means that no creation of this wizard has reported one yet, so there is no
    // progress to show.
    if (!creatingCloneID_ || clones.cloneProgressCreatingCloneID() != creatingCloneID_) return std::nullopt;
    return clones.cloneProgress();
}

bool CreateCloneWizard::websiteClonesSupported() const {
    const auto& service = store_.services().websiteCloneDataStoreService;
    // The pointer is tested before the call, so a missing service counts as unsupported.
    return store_.services().websiteClonesSupported && service && service->isSupported();
}

void CreateCloneWizard::changed() { emit stateChanged(); }

// Every page change passes here, which keeps the number, the marks and the visible page together.
// Steps 1 and 2 map to indices 0 and 1, any other value to 2. stepChanged goes out before
// stateChanged, so pages that start again do so before the general refresh.
void CreateCloneWizard::setStep(int step) {
    state_.step = step;
    marks_->setStep(step);
    steps_->setCurrentIndex(step == 1 ? 0 : step == 2 ? 1 : 2);
    emit stepChanged();
    changed();
}

void CreateCloneWizard::relabel() {
    setWindowTitle(text()("common.new_app_clone"_key));
    title_->setText(text()("common.new_app_clone"_key));
}

// Registers the application with the store first and continues with the descriptor the store
// returns, since the draft's id must be one selectedSourceApplication can find. If registration
// fails, the earlier source and the rest of the draft stay as they were and only the error
// changes.
void CreateCloneWizard::selectSourceApplication(const ApplicationDescriptor& application) {
    auto registered = store_.clones().addCloneSourceApplication(application.id);
    if (!registered) {
        state_.errorMessage = storeText().text("wizard.select_app.error.failed"_key);
        state_.errorDetail.reset();
        changed();
        return;
    }
    applySourceApplication(*registered);
}

// Makes the draft start over for a new source: a default name, a default badge where one is in
// use, and no results or errors from the previous choice.
void CreateCloneWizard::applySourceApplication(const ApplicationDescriptor& application) {
    const auto& localization = *store_.services().localization;
    auto& draft = state_.draft;
    draft.sourceApplicationID = application.id;
    auto name = localization.text("common.clone_default_name"_key, state_.effectiveLanguage, {application.name});
    // Both fields get the same text, while setDisplayName later changes only the first. That
    // difference is what tells a typed name from the generated one.
    draft.displayName = name;
    draft.automaticallyGeneratedDisplayName = name;
    // An icon in another mode is left alone when the source changes.
    if (draft.iconDraft.mode == CloneIconMode::badge)
        draft.setBadge(CloneBadge::localizedDefault(state_.effectiveLanguage, localization));
    // These results belong to the previous source. Without the reset, createClone could still find
    // a draft checked for another application.
    state_.preflightResult.reset();
    state_.preflightedDraft.reset();
    state_.websiteCloneRecommendation.reset();
    state_.errorMessage.reset();
    state_.errorDetail.reset();
    changed();
}

// Leaves an earlier preflighted draft in place; it is dropped when the user leaves step 2, because
// advance starts a new preflight there.
void CreateCloneWizard::setDisplayName(const std::string& name) {
    state_.draft.displayName = name;
    changed();
}

void CreateCloneWizard::setWorkspace(std::optional<Uuid> workspaceID) {
    state_.draft.workspaceID = workspaceID;
    changed();
}

void CreateCloneWizard::setIconDraft(const CloneIconDraft& icon, bool badgeChanged) {
    state_.draft.iconDraft = icon;
    // While the name is the automatic one it follows the badge's text.
    if (badgeChanged)
        if (auto source = selectedSourceApplication(); source && icon.badge && icon.badge->content.kind == CloneBadgeKind::text)
            state_.draft.updateAutomaticDisplayName(source->name, icon.badge->content.value);
    changed();
}

void CreateCloneWizard::setAgreesToCloneAgreement(bool agrees) {
    state_.agreesToCloneAgreement = agrees;
    changed();
}

void CreateCloneWizard::goBack() {
    if (state_.isBusy() || state_.step <= 1) return;
    setStep(state_.step - 1);
}

// Step 2 does not move on directly: startPreflight shows step 3 itself, and only after the check
// succeeds.
void CreateCloneWizard::advance() {
    if (state_.isBusy() || !state_.canAdvance()) return;
    if (state_.step == 2) {
        startPreflight();
        return;
    }
    setStep(state_.step + 1);
}

// Moves the wizard's generated texts to another language. The old language is passed along with
// the new one, so effectiveLanguage may be replaced only after both drafts are done. Window and
// title texts are not touched here; the callers run relabel afterwards.
void CreateCloneWizard::applyLanguage(AppLanguage language) {
    if (state_.effectiveLanguage == language) return;
    const auto previous = state_.effectiveLanguage;
    if (auto source = selectedSourceApplication()) {
        const auto& localization = *store_.services().localization;
        state_.draft.relocalize(source->name, previous, language, localization);
        // The preflighted draft is what createClone sends, so it has to change together with the
        // visible one.
        if (state_.preflightedDraft) state_.preflightedDraft->relocalize(source->name, previous, language, localization);
    }
    state_.effectiveLanguage = language;
    // Built after the language is set, because text() reads it. Other error messages keep the
    // language they were made in.
    if (state_.websiteCloneRecommendation)
        state_.errorMessage = CreationFailure::recommendationMessage(*state_.websiteCloneRecommendation, text());
    emit stepChanged();  // the icon editor starts again in the new language
    changed();
}

void CreateCloneWizard::changeEvent(QEvent* event) {
    // A change of the system's locale matters only while the app follows the system; with a fixed
    // language the event just passes to the base class.
    if (event->type() == QEvent::LocaleChange && store_.appLanguage() == AppLanguage::system) {
        applyLanguage(ScreenText::of(store_).resolvedLanguage());
        relabel();
    }
    QDialog::changeEvent(event);
}

// Escape ends up here too, so the check covers the keyboard as well as a Cancel button.
void CreateCloneWizard::reject() {
    // A sheet closed under a running task would leave its outcome without a screen.
    if (state_.isBusy()) return;
    QDialog::reject();
}

void CreateCloneWizard::closeEvent(QCloseEvent* event) {
    if (state_.isBusy()) {
        // An ignored close event keeps the window open.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CreateCloneWizard::finish() {
    // Success: the dialog goes even though its task has just ended.
    state_.isCreating = false;
    state_.isCreatingWebsiteFallback = false;
    // accept() gives the dialog the Accepted result and does not pass through the busy check in
    // reject().
    accept();
}

}  // namespace velmar::app
