/*
 * Puts together the page that starts application removals and clones, and leaves the work itself
 * to the store. Clicks in the rows and the header and files dropped on the list launch coroutines
 * on the store; its signals then refresh the banner or the rows, or open the confirmation for a
 * new plan. watchedPlanID_ tells a new plan from a repeated signal, while presentedPlanID_ and
 * showingConfirmation_ follow the sheet until it is dismissed. Coroutines that touch the page
 * after waiting hold it by QPointer and stop if it is gone; they hold the store by reference, so
 * the store must outlive them.
 */
#include "app/screens/uninstall/ApplicationUninstallPage.h"

#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <qcoro/qcorotask.h>

#include "app/model/QtText.h"
#include "app/screens/uninstall/ApplicationDropOverlay.h"
#include "app/screens/uninstall/ApplicationListHeader.h"
#include "app/screens/uninstall/ApplicationListStates.h"
#include "app/screens/uninstall/ApplicationCandidateList.h"
#include "app/screens/uninstall/ApplicationUninstallConfirmationSheet.h"
#include "app/screens/uninstall/ApplicationUninstallErrorBanner.h"
#include "app/screens/uninstall/ApplicationUninstallIconCache.h"
#include "app/screens/uninstall/ResidualFilesPanel.h"
#include "app/screens/uninstall/UninstallScreenText.h"
#include "app/services/AnalyticsEvent.h"
#include "app/store/VelmarStore.h"

namespace velmar::app {
namespace {

// The list area: takes file drops over its whole rectangle, reports a drag over it, and keeps
// the overlay on top of the list.
class DropZone final : public QWidget {
public:
    DropZone(ApplicationUninstallPage& page, QWidget* parent) : QWidget(parent), page_(page) {
        setObjectName(QStringLiteral("applicationUninstall.dropZone"));
        setAcceptDrops(true);
    }
    // The page sets both pointers after the zone is built, so the size code here accepts null.
    QWidget* content = nullptr;
    QWidget* overlay = nullptr;

protected:
    void resizeEvent(QResizeEvent*) override {
        if (content) content->setGeometry(rect());
        if (overlay) overlay->setGeometry(rect());
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        // A drag without URLs, such as selected text, is refused on entry, so the overlay does not
        // come up for it.
        if (!event->mimeData()->hasUrls()) return event->ignore();
        event->acceptProposedAction();
        page_.setApplicationDropTargeted(true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dragLeaveEvent(QDragLeaveEvent*) override { page_.setApplicationDropTargeted(false); }
    void dropEvent(QDropEvent* event) override {
        // Always taken: what was dropped is the store's to judge and to explain.
        event->acceptProposedAction();
        // Qt sends no leave event after a drop, so the highlight has to be cleared here.
        page_.setApplicationDropTargeted(false);
        std::vector<std::filesystem::path> urls;
        // A local file URL becomes its plain path, such as /opt/tool; another kind of URL is
        // passed on as its full text instead of being left out.
        for (const auto& url : event->mimeData()->urls())
            urls.emplace_back(url.isLocalFile() ? url.toLocalFile().toStdString() : url.toString().toStdString());
        page_.acceptDroppedApplications(std::move(urls));
    }
    QSize sizeHint() const override { return content ? content->sizeHint() : QWidget::sizeHint(); }

private:
    ApplicationUninstallPage& page_;
};

// Both clone actions call this before their availability checks, so a click counts even when
// cloning is then refused. Without an analytics client nothing is sent.
void trackCloneEntry(VelmarStore& store) {
    if (const auto& analytics = store.services().analyticsClient)
        analytics->track(AnalyticsCloneEntrySelected{AnalyticsCloneType::application, AnalyticsSource::applicationUninstall});
}

// Empty while there is no plan, so comparing two results also notices a plan that appears or goes
// away.
std::optional<Uuid> planIDOf(const ApplicationUninstallStore& uninstall) {
    const auto& inspection = uninstall.applicationUninstallInspection();
    return inspection ? std::optional(inspection->planID) : std::nullopt;
}

}  // namespace

// A null cache is replaced by one of the page's own, so iconCache() can always dereference it. A
// plan that already exists now is recorded as watched and opens no sheet through followPlan; a
// different plan ID does.
ApplicationUninstallPage::ApplicationUninstallPage(VelmarStore& store, std::shared_ptr<ApplicationUninstallIconCache> iconCache,
                                                   Options options, QWidget* parent)
    : QWidget(parent), store_(store), iconCache_(iconCache ? std::move(iconCache) : std::make_shared<ApplicationUninstallIconCache>()),
      options_(std::move(options)), watchedPlanID_(planIDOf(store.uninstall())) {
    setObjectName(QStringLiteral("applicationUninstall.page"));
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    banner_ = new ApplicationUninstallErrorBanner(store_, [this] { retryAfterError(); }, this);
    auto* bannerInset = new QVBoxLayout;
    bannerInset->setContentsMargins(30, 12, 30, 0);
    bannerInset->addWidget(banner_);
    page->addLayout(bannerInset);

    auto* stack = new QVBoxLayout;
    stack->setContentsMargins(30, 28, 30, 30);
    stack->setSpacing(22);
    // The last callback tells the header whether a row started the running inspection: it is true
    // while inspectingCandidateID_ is set, and the header's own button and a drop both clear that
    // ID.
    header_ = new ApplicationListHeader(
        store_, {.newClone = [this] { beginNewClone(); }, .uninstallOther = [this] { uninstallOtherApplication(); },
                 .inspectionStartedByRow = [this] { return inspectingCandidateID_.has_value(); }},
        this);
    stack->addWidget(header_);
    residuals_ = new ResidualFilesPanel(store_, this);
    stack->addWidget(residuals_);
    auto* zone = new DropZone(*this, this);
    dropZone_ = zone;
    // The list and the overlay sit in the zone without a layout; resizeEvent gives both the same
    // rectangle, so they overlap fully.
    states_ = new ApplicationListStates(*this, [this] { rescan(); }, zone);
    overlay_ = new ApplicationDropOverlay(store_, zone);
    zone->content = states_;
    zone->overlay = overlay_;
    zone->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    zone->setMinimumHeight(260);
    stack->addWidget(zone, 1);
    page->addLayout(stack, 1);

    connect(header_, &ApplicationListHeader::searchTextChanged, states_, &ApplicationListStates::setSearchText);
    auto& uninstall = store_.uninstall();
    connect(&uninstall, &ApplicationUninstallStore::applicationUninstallInspectionChanged, this, &ApplicationUninstallPage::followPlan);
    // Residual items suppress the banner, so a change of either the message or the residual
    // results has to work out both visibilities again.
    for (auto signal : {&ApplicationUninstallStore::applicationUninstallErrorMessageChanged,
                        &ApplicationUninstallStore::applicationUninstallResidualResultsChanged})
        connect(&uninstall, signal, this, &ApplicationUninstallPage::refresh);
    for (auto signal : {&ApplicationUninstallStore::inspectingApplicationUninstallChanged,
                        &ApplicationUninstallStore::calculatingApplicationUninstallCandidateSizesChanged})
        connect(&uninstall, signal, this, &ApplicationUninstallPage::refreshRows);
    connect(&store_, &VelmarStore::canCloneAppsChanged, this, [this] {
        refreshRows();
        if (store_.canCloneApps()) return;
        // A draft that arrives while cloning is unavailable opens no wizard, because
        // cloneCandidate checks canCloneApps again after its wait.
        preparingCloneCandidateID_.reset();
        // Cloning went away: the wizard opened from here goes with it.
        if (cloneWizard_) cloneWizard_->reject();
    });
    connect(&store_, &VelmarStore::appLanguageChanged, this, &ApplicationUninstallPage::relabel);
    // The signals report changes only, so a message or residual items already in the store need
    // this first pass.
    refresh();
}

// Left to QWidget's own destructor, the children would go only after this class's members, the
// cache pointer among them, were destroyed.
ApplicationUninstallPage::~ApplicationUninstallPage() {
    // The rows' and the sheet's icon tiles leave the cache before the page lets go of it.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

void ApplicationUninstallPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Joins a running scan or starts the first one; a finished scan is not repeated.
    [](VelmarStore& store) -> QCoro::Task<> { co_await store.uninstall().loadApplicationUninstallCandidates(false); }(store_);
}

// Clears the icons before the scan, so none from the earlier list stays in the cache. Unlike
// showEvent, it passes true, which asks for a new scan even after a finished one.
void ApplicationUninstallPage::rescan() {
    iconCache_->removeAllIcons();
    [](VelmarStore& store) -> QCoro::Task<> { co_await store.uninstall().loadApplicationUninstallCandidates(true); }(store_);
}

// Dismisses without a plan ID, so whichever plan is held goes before the new scan starts.
void ApplicationUninstallPage::retryAfterError() {
    store_.uninstall().dismissApplicationUninstallInspection();
    rescan();
}

void ApplicationUninstallPage::uninstallOtherApplication() {
    if (store_.uninstall().isInspectingApplicationUninstall()) return;
    // No row starts this inspection; an ID left here would make the header and the rows credit it
    // to one.
    inspectingCandidateID_.reset();
    [](VelmarStore& store) -> QCoro::Task<> { co_await store.uninstall().inspectUserSelectedApplication(); }(store_);
}

void ApplicationUninstallPage::beginNewClone() {
    trackCloneEntry(store_);
    if (!store_.canCloneApps() || !store_.helper().ensureHelperReady()) return;
    if (options_.openCloneWizard) cloneWizard_ = options_.openCloneWizard(*this, std::nullopt);
}

void ApplicationUninstallPage::cloneCandidate(const InstalledApplicationCandidate& candidate) {
    trackCloneEntry(store_);
    // One draft is prepared at a time: while the ID is set, a click on this or another row ends
    // here. The helper is asked last, so a click refused for another reason does not reach it.
    if (!store_.canCloneApps() || preparingCloneCandidateID_ || !store_.helper().ensureHelperReady()) return;
    preparingCloneCandidateID_ = candidate.id;
    refreshRows();
    // The candidate is copied into the coroutine, since the caller's reference may end before the
    // draft is ready.
    [](QPointer<ApplicationUninstallPage> page, VelmarStore& store, InstalledApplicationCandidate candidate) -> QCoro::Task<> {
        auto draft = co_await store.clones().makeCloneDraft(candidate);
        // If the page went away during the wait, neither the toast nor the wizard follows.
        if (!page) co_return;
        if (!draft)
            store.setToast(Toast::failure(store.localizedText("application_list.clone_failed"_key)));
        else if (store.canCloneApps() && page->options_.openCloneWizard)
            page->cloneWizard_ = page->options_.openCloneWizard(*page, *draft);
        // Reached after success, failure and lost availability alike, so the row leaves its
        // preparing state and the next clone can start.
        page->preparingCloneCandidateID_.reset();
        page->refreshRows();
    }(this, store_, candidate);
}

// Clears an earlier plan first, so it cannot be taken for this candidate's. An application that
// still has clones gets the alert and is not inspected.
void ApplicationUninstallPage::uninstallCandidate(const InstalledApplicationCandidate& candidate) {
    auto& uninstall = store_.uninstall();
    uninstall.dismissApplicationUninstallInspection();
    if (!uninstall.clonesOfApplication(candidate.bundleIdentifier).empty()) return showRelatedClonesAlert();
    inspectingCandidateID_ = candidate.id;
    refreshRows();
    [](QPointer<ApplicationUninstallPage> page, VelmarStore& store, Uuid id) -> QCoro::Task<> {
        bool ready = co_await store.uninstall().selectApplicationUninstallCandidate(id);
        if (!page) co_return;
        page->inspectingCandidateID_.reset();
        page->refreshRows();
        // The store's signal may already have led followPlan to open the sheet for this plan;
        // showConfirmation then finds sheet_ set and merely refreshes.
        if (ready && store.uninstall().applicationUninstallInspection()) {
            page->presentedPlanID_ = store.uninstall().applicationUninstallInspection()->planID;
            page->showConfirmation();
        }
    }(this, store_, candidate.id);
}

void ApplicationUninstallPage::acceptDroppedApplications(std::vector<std::filesystem::path> urls) {
    // A drop belongs to no row. Its result comes back through the store's signals, and followPlan
    // opens the sheet if a new plan appears.
    inspectingCandidateID_.reset();
    [](VelmarStore& store, std::vector<std::filesystem::path> urls) -> QCoro::Task<> {
        co_await store.uninstall().acceptApplicationURLsForUninstall(std::move(urls));
    }(store_, std::move(urls));
}

void ApplicationUninstallPage::setApplicationDropTargeted(bool targeted) {
    if (dropTargeted_ == targeted) return;
    dropTargeted_ = targeted;
    // Fades in and out over 0.16 seconds; hidden once faded out.
    auto* fade = static_cast<QGraphicsOpacityEffect*>(overlay_->graphicsEffect());
    // The effect is made on first use, fully transparent, so the first fade starts from nothing.
    // The overlay owns it from then on.
    if (!fade) {
        fade = new QGraphicsOpacityEffect(overlay_);
        fade->setOpacity(0);
        overlay_->setGraphicsEffect(fade);
    }
    auto* animation = new QPropertyAnimation(fade, "opacity", overlay_);
    animation->setDuration(160);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    // With no start value set, the fade begins at the current opacity: a drag that leaves at 0.4
    // fades from 0.4 to 0 without a jump.
    animation->setEndValue(targeted ? 1.0 : 0.0);
    if (targeted) {
        overlay_->raise();
        overlay_->show();
    } else {
        connect(animation, &QPropertyAnimation::finished, overlay_, [this] {
            // A drag may have come back before the fade ended, so the state is checked again
            // before hiding.
            if (!dropTargeted_) overlay_->hide();
        });
    }
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ApplicationUninstallPage::followPlan() {
    auto planID = planIDOf(store_.uninstall());
    // The signal can arrive without a new plan. Going from none to plan A opens the sheet; a
    // further signal for A stops here.
    if (planID == watchedPlanID_) return;
    watchedPlanID_ = planID;
    if (planID) {
        presentedPlanID_ = planID;
        showConfirmation();
    } else if (!showingConfirmation_) {
        // While the sheet is up the ID is kept, so confirmationDismissed can still name the plan.
        presentedPlanID_.reset();
    }
}

void ApplicationUninstallPage::showConfirmation() {
    // Set before the refresh, which hides the error banner while the confirmation shows.
    showingConfirmation_ = true;
    refresh();
    // One sheet at a time; the QPointer turns null once the closed sheet is deleted.
    if (sheet_) return;
    const auto& inspection = store_.uninstall().applicationUninstallInspection();
    if (!inspection) return;
    auto* sheet = new ApplicationUninstallConfirmationSheet(store_, *iconCache_, *inspection, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Qt emits finished for accepting and rejecting alike, so the cleanup runs either way.
    connect(sheet, &QDialog::finished, this, &ApplicationUninstallPage::confirmationDismissed);
    sheet_ = sheet;
    sheet->open();
}

void ApplicationUninstallPage::confirmationDismissed() {
    showingConfirmation_ = false;
    // Taken and cleared before the store is called, since the dismissal may signal back into
    // followPlan, which then finds the page's state settled.
    auto planID = std::exchange(presentedPlanID_, std::nullopt);
    // Drops the plan only while it is still the one the sheet was opened for.
    if (planID) store_.uninstall().dismissApplicationUninstallInspection(planID);
    refresh();
}

void ApplicationUninstallPage::showRelatedClonesAlert() {
    // A second click on an application with clones keeps the alert that is already open.
    if (clonesAlert_) return;
    auto* alert = new QMessageBox(this);
    alert->setTextFormat(Qt::PlainText);
    alert->setObjectName(QStringLiteral("applicationUninstall.clonesRetainedAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Information);
    alert->setText(uninstallText(store_, "application_uninstall.clones_retained.title"_key));
    alert->setInformativeText(uninstallText(store_, "application_uninstall.clones_retained.detail"_key));
    auto* confirm = alert->addButton(uninstallText(store_, "common.confirm"_key), QMessageBox::RejectRole);
    confirm->setObjectName(QStringLiteral("applicationUninstall.clonesRetainedAlert.confirm"));
    clonesAlert_ = alert;
    alert->open();
}

void ApplicationUninstallPage::refresh() {
    const auto& uninstall = store_.uninstall();
    const auto& message = uninstall.applicationUninstallErrorMessage();
    bool residual = !uninstall.applicationUninstallResidualItems().empty();
    // Residual items win over the message: with both present, the panel shows and the banner stays
    // hidden. With a message alone, the banner waits until the confirmation is dismissed.
    banner_->setVisible(message && !showingConfirmation_ && !residual);
    if (message) banner_->setMessage(qText(*message));
    residuals_->setVisible(residual);
}

// Covers what depends on running inspections, size calculation and cloning; the banner and the
// residual panel belong to refresh.
void ApplicationUninstallPage::refreshRows() {
    header_->refresh();
    states_->list().refreshRows();
}

// The header takes the new language through its ordinary refresh, and for the overlay a repaint is
// enough.
void ApplicationUninstallPage::relabel() {
    banner_->relabel();
    header_->refresh();
    states_->relabel();
    overlay_->update();
}

}  // namespace velmar::app
