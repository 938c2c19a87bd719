// The wizard's tasks: the preflight, the agreement and the creation, the website fallback,
// and the one place their failures become the error the steps show.
#include <QPushButton>
#include <chrono>
#include <qcoro/qcorotimer.h>

#include "app/model/QtText.h"
#include "app/screens/clonewizard/CreateCloneWizard.h"
#include "app/store/VelmarStore.h"
#include "app/store/WebsiteCloneFailureReason.h"
#include "helper/protocol/TextNormalization.h"

namespace velmar::app {

// Replaces all four error fields at once, so nothing of an earlier failure remains; a failure
// without a recommendation also removes the old one. It does not emit stateChanged: callers first
// clear their busy flag where one is set, then call changed(), and listeners see both in one
// refresh.
void CreateCloneWizard::handleCreationFailure(const CreationFailure& failure) {
    state_.websiteCloneRecommendation = failure.recommendation;
    state_.errorMessage = failure.message;
    state_.errorDetail = failure.detail;
    state_.feedbackErrorCode = failure.feedbackErrorCode;
}

// Checks the draft with the store and opens step 3 if it passes. Old results are dropped first, so
// a failed check leaves no preflighted draft for createClone to use.
void CreateCloneWizard::startPreflight() {
    // Done before the draft is copied below, so that whatever a field writes on losing focus is
    // part of the copy.
    if (auto* focused = focusWidget()) focused->clearFocus();
    state_.isPreflighting = true;
    state_.preflightResult.reset();
    state_.preflightedDraft.reset();
    state_.websiteCloneRecommendation.reset();
    state_.clearErrors();
    changed();
    // The coroutine captures nothing and takes its values as parameters: the lambda object is gone
    // after this statement, while parameters live in the coroutine's frame. The QPointer turns
    // null if the wizard is destroyed, so it is tested after each wait. The store is held by
    // reference and must outlive the task.
    [](QPointer<CreateCloneWizard> self, VelmarStore& store) -> QCoro::Task<> {
        // The busy state is drawn before the request goes.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self) co_return;
        // This copy is both sent and kept, so the preflighted draft is exactly the one that was
        // checked, even if the state's draft changes during the wait.
        CloneDraft sent = self->state_.draft;
        auto asking = store.clones().preflightClone(sent);
        auto answer = co_await std::move(asking);
        if (!self) co_return;
        if (answer) {
            self->state_.preflightResult = *answer;
            self->state_.preflightedDraft = sent;
            // Cleared before setStep, whose signals would otherwise show step 3 as busy.
            self->state_.isPreflighting = false;
            self->setStep(3);
        } else {
            self->handleCreationFailure(CreationFailure::of(answer.error(), self->storeText()));
            self->state_.isPreflighting = false;
            self->changed();
        }
    }(this, store_);
}

// Starts the creation after a chain of checks: nothing running, a preflighted draft, the agreement
// ticked, and the acceptance stored. Each refusal returns before isCreating is set, so no busy
// state has to be undone.
void CreateCloneWizard::createClone() {
    if (state_.isBusy()) return;
    if (!state_.preflightedDraft) {
        handleCreationFailure(CreationFailure::of(CloneCreationError(CloneDraftError::incomplete), storeText()));
        changed();
        return;
    }
    if (!state_.agreesToCloneAgreement) {
        showAgreementAlert();
        return;
    }
    auto& clones = store_.clones();
    // The acceptance is stored only when the current agreement has none yet. If storing fails, the
    // creation does not start.
    if (!clones.cloneAgreementConsentStore().hasAcceptedCurrentAgreement()) {
        if (auto accepted = clones.acceptCloneAgreement(); !accepted) {
            handleCreationFailure(CreationFailure::of(accepted.error(), storeText()));
            changed();
            return;
        }
    }
    state_.isCreating = true;
    state_.websiteCloneRecommendation.reset();
    state_.clearErrors();
    // An id left from an earlier attempt would make creationProgress and cancelCreation refer to
    // the wrong creation.
    creatingCloneID_.reset();
    changed();
    [](QPointer<CreateCloneWizard> self, VelmarStore& store, CloneDraft draft, AnalyticsSource source,
       CreateCloneCompletionBehavior behavior) -> QCoro::Task<> {
        // The store reports the new clone's id through this callback. Until then creationProgress
        // returns nothing and cancelCreation has no effect. The wizard may be gone by the time it
        // is called.
        auto creating = store.clones().createClone(std::move(draft), source, [self](const Uuid& cloneID) {
            if (!self) return;
            self->creatingCloneID_ = cloneID;
            self->changed();
        });
        auto created = co_await std::move(creating);
        if (created) {
            // Uses the store and the copied behaviour, not the wizard, so the library is shown
            // even if the wizard no longer exists.
            if (behavior == CreateCloneCompletionBehavior::showCloneLibrary) store.setSelectedSection(SidebarSection::clones);
            if (self) self->finish();
            co_return;
        }
        if (!self) co_return;
        self->handleCreationFailure(CreationFailure::of(created.error(), self->storeText()));
        self->state_.isCreating = false;
        self->creatingCloneID_.reset();
        // The draft that passed the preflight is sent, not the one in the state, which may differ.
        self->changed();
    }(this, store_, *state_.preflightedDraft, analyticsSource_, completionBehavior_);
}

void CreateCloneWizard::showAgreementAlert() {
    // One alert at a time. It deletes itself on closing, which empties the pointer and lets a
    // later call show a new one.
    if (agreementAlert_) return;
    const auto text = this->text();
    auto* alert = new QMessageBox(QMessageBox::NoIcon, text("clone_agreement.title"_directKey),
                                  text("clone_agreement.confirm_message"_directKey), QMessageBox::NoButton, this);
    alert->setTextFormat(Qt::PlainText);
    alert->setObjectName(QStringLiteral("wizard.agreementAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    auto* cancel = alert->addButton(text("common.cancel"_key), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("wizard.agreementAlert.cancel"));
    auto* agree = alert->addButton(text("clone_agreement.agree"_directKey), QMessageBox::AcceptRole);
    agree->setObjectName(QStringLiteral("wizard.agreementAlert.agree"));
    // Return therefore cancels; agreeing takes a deliberate choice.
    alert->setDefaultButton(cancel);
    connect(agree, &QPushButton::clicked, this, [this] {
        state_.agreesToCloneAgreement = true;
        // Enters createClone again from the top, so every check is repeated, now with the
        // agreement given.
        createClone();
    });
    agreementAlert_ = alert;
    alert->open();
}

// Only passes the request on. isCreating stays set until the awaited creation returns, and that
// task clears it.
void CreateCloneWizard::cancelCreation() {
    // Only this wizard's own creation; other clone operations run on.
    if (creatingCloneID_) store_.clones().cancelCloneCreation(*creatingCloneID_);
}

// Creates a website clone from the recommendation a failed attempt left behind. The task gets
// copies of the recommendation, name and workspace, and carries on to the end even if the wizard
// goes away; the wizard is touched only after a test of the pointer.
void CreateCloneWizard::startWebsiteFallback() {
    if (!state_.websiteCloneRecommendation || state_.isBusy()) return;
    state_.isCreatingWebsiteFallback = true;
    state_.errorMessage.reset();
    state_.errorDetail.reset();
    changed();
    [](QPointer<CreateCloneWizard> self, VelmarStore& store, WebsiteCloneRecommendation recommendation,
       AnalyticsSource source, std::string typedName, std::optional<Uuid> workspaceID) -> QCoro::Task<> {
        auto& analytics = *store.services().analyticsClient;
        analytics.track(AnalyticsCloneEntrySelected{AnalyticsCloneType::website, source});
        // A typed name of "  Notes " becomes "Notes"; one made only of whitespace gives way to the
        // recommendation's name.
        std::string name(protocol::trimWhitespaceAndNewlines(typedName));
        if (name.empty()) name = recommendation.displayName;
        auto fetching = store.websiteClones().fetchWebsiteMetadata(recommendation.startURLString);
        auto metadata = co_await std::move(fetching);
        WebsiteCloneDraft draft{name, recommendation.startURLString,
                                metadata ? metadata->iconData : std::nullopt, WebsiteCloneDevicePreset::adaptive,
                                std::nullopt};
        analytics.track(AnalyticsCloneCreationStarted{AnalyticsCloneType::website, source, std::nullopt, std::nullopt});
        auto creating = store.websiteClones().createWebsiteClone(std::move(draft), workspaceID);
        auto created = co_await std::move(creating);
        if (created) {
            analytics.track(AnalyticsCloneCreationSucceeded{AnalyticsCloneType::website, std::nullopt, std::nullopt});
            // Shows the website category of the library whatever completion behaviour the wizard
            // was opened with.
            store.setSelectedSection(SidebarSection::clones);
            store.setSelectedCloneLibraryCategory(CloneLibraryCategory::website);
            if (self) self->finish();
            co_return;
        }
        analytics.track(AnalyticsCloneCreationFailed{AnalyticsCloneType::website,
                                                     websiteCloneAnalyticsFailureReason(created.error()), std::nullopt,
                                                     std::nullopt});
        if (!self) co_return;
        // Has to run before the recommendation is put back, since it overwrites that field with
        // the new failure's.
        self->handleCreationFailure(CreationFailure::of(created.error(), self->storeText()));
        // The recommendation stays so that the user can try again.
        self->state_.websiteCloneRecommendation = recommendation;
        self->state_.isCreatingWebsiteFallback = false;
        self->changed();
    }(this, store_, *state_.websiteCloneRecommendation, analyticsSource_, state_.draft.displayName,
                                                                    state_.draft.workspaceID);
}

}  // namespace velmar::app
